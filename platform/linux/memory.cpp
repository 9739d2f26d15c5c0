#include "platform/memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

// process_vm_readv reports an unreadable address as an error instead of a fault, and never
// splits one piece, so each page-sized piece is copied whole or not at all.
size_t read_own_memory(uintptr_t address, void* out, size_t size) {
  if (address == 0) return 0;
  size = std::min(size, UINTPTR_MAX - address);  // no piece wraps past the top of memory
  const pid_t self = getpid();
  size_t copied = 0;
  while (copied < size) {
    const uintptr_t at = address + copied;
    const size_t piece = std::min(size - copied, kMemoryPiece - at % kMemoryPiece);
    iovec local{static_cast<char*>(out) + copied, piece};
    iovec remote{reinterpret_cast<void*>(at), piece};
    if (process_vm_readv(self, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(piece)) break;
    copied += piece;
  }
  return copied;
}

}  // namespace platform
