/*
 * Writes a disk file through a Win32 handle that is stored as an integer in handle_, with
 * kNoHandle marking the closed state. create() closes any earlier file, refuses links and non-disk
 * targets, then truncates or makes the file. write() sends the bytes in pieces, and close() or the
 * destructor releases the handle.
 */
#include "platform/output_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/wide.h"

namespace platform {

output_file::~output_file() {
  close();
}

bool output_file::create(const std::string& path) {
  close();
  if (path.empty()) return false;
  const std::wstring wide = win32::wide_from_ansi(path);
  // A link in the file's place is refused: CREATE_ALWAYS would write through it.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Names such as pipes or devices open without error, so this check keeps output to real files.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool output_file::write(const void* bytes, size_t count) {
  if (!is_open()) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  const char* cursor = static_cast<const char*>(bytes);
  while (count > 0) {
    // Each piece is at most 1 MiB so it fits a DWORD. A short write advances by what was written
    // and retries the rest, and zero written fails.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(h, cursor, piece, &n, nullptr) || n == 0) return false;
    cursor += n;
    count -= n;
  }
  return true;
}

void output_file::close() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform
