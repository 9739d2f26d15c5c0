#include "platform/memory.h"

#include <windows.h>

#include <algorithm>

namespace platform {
namespace {

// Whether the page holding `at` is committed and may be read. ReadProcessMemory refuses the
// others itself, but asking first keeps to the page's own protection where a read through the
// system would not (Wine reads no-access pages that way) and never touches a guard page.
bool readable_page(uintptr_t at) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info)
    return false;
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return info.State == MEM_COMMIT && (info.Protect & kReadable) != 0 &&
         (info.Protect & PAGE_GUARD) == 0;
}

}  // namespace

// ReadProcessMemory on the own process reports an unreadable address as a failure instead of
// a fault. A read that crosses into an unreadable page may copy part of it or nothing, so it
// goes one page-sized piece at a time.
size_t read_own_memory(uintptr_t address, void* out, size_t size) {
  if (address == 0) return 0;
  size = std::min(size, UINTPTR_MAX - address);  // no piece wraps past the top of memory
  size_t copied = 0;
  while (copied < size) {
    const uintptr_t at = address + copied;
    const size_t piece = std::min(size - copied, kMemoryPiece - at % kMemoryPiece);
    SIZE_T read = 0;
    if (!readable_page(at) ||
        !ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at),
                           static_cast<char*>(out) + copied, piece, &read) ||
        read != piece)
      break;
    copied += piece;
  }
  return copied;
}

}  // namespace platform
