// File and folder operations through the Windows file functions, with their own results.
#include "platform/file_ops.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::ansi_from_wide;
using win32::wide_from_ansi;

uint64_t file_time_value(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

HANDLE open_for_reading(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether two paths name the same file (same volume, same file index).
bool same_file(const std::wstring& a, const std::wstring& b) {
  auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

uint32_t get_file_attributes(const std::string& path) {
  if (path.empty()) return kInvalidFileAttributes;
  return GetFileAttributesW(wide_from_ansi(path).c_str());
}

create_outcome create_new_file(const std::string& path) {
  if (path.empty()) return create_outcome::failed;
  HANDLE h = CreateFileW(wide_from_ansi(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? create_outcome::exists
                                                                       : create_outcome::failed;
  }
  CloseHandle(h);
  return create_outcome::created;
}

bool delete_file(const std::string& path) {
  return !path.empty() && DeleteFileW(wide_from_ansi(path).c_str());
}

bool remove_directory(const std::string& path) {
  return !path.empty() && RemoveDirectoryW(wide_from_ansi(path).c_str());
}

bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists) {
  if (from.empty() || to.empty()) return false;
  const std::wstring source = wide_from_ansi(from), target = wide_from_ansi(to);
  const DWORD existing = GetFileAttributesW(target.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (fail_if_exists) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    // A folder or a read-only file is never replaced; a file is never copied onto itself.
    if ((existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ||
        same_file(source, target)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // The copy is made beside the target and renamed over it, so a failed copy leaves the
  // target as it was.
  const std::wstring temp = target + L".setlet-" + std::to_wstring(GetCurrentProcessId());
  if (!CopyFileW(source.c_str(), temp.c_str(), TRUE)) return false;
  const DWORD flags = (fail_if_exists ? 0 : MOVEFILE_REPLACE_EXISTING) | MOVEFILE_WRITE_THROUGH;
  if (!MoveFileExW(temp.c_str(), target.c_str(), flags)) {
    const DWORD error = GetLastError();
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp.c_str());
    SetLastError(error);
    return false;
  }
  return true;
}

bool move_file(const std::string& from, const std::string& to, uint32_t flags) {
  if (from.empty() || to.empty()) return false;
  return MoveFileExW(wide_from_ansi(from).c_str(), wide_from_ansi(to).c_str(), flags);
}

bool get_file_times(const std::string& path, file_times& out) {
  if (path.empty()) return false;
  HANDLE h = open_for_reading(wide_from_ansi(path));
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME created{}, accessed{}, written{};
  const bool ok = GetFileTime(h, &created, &accessed, &written) != FALSE;
  CloseHandle(h);
  if (!ok) return false;
  out.creation = file_time_value(created);
  out.last_access = file_time_value(accessed);
  out.last_write = file_time_value(written);
  return true;
}

read_only_file::~read_only_file() {
  if (handle_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool read_only_file::open(const std::string& path) {
  if (handle_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
  size_ = 0;
  if (path.empty()) return false;
  HANDLE h = open_for_reading(wide_from_ansi(path));
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // Only disk files: a device or a pipe has no size.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool read_only_file::read_at(uint64_t offset, void* out, size_t count) const {
  if (handle_ == kNoHandle || offset > size_ || count > size_ - offset) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  char* cursor = static_cast<char*>(out);
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 1u << 20));
    DWORD n = 0;
    if (!ReadFile(h, cursor, piece, &n, &at) || n == 0) return false;
    cursor += n;
    offset += n;
    count -= n;
  }
  return true;
}

bool append_to_file(const std::string& path, const void* bytes, size_t count, size_t& written) {
  written = 0;
  if (path.empty()) return false;
  HANDLE h = CreateFileW(wide_from_ansi(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return false;
  }
  const char* cursor = static_cast<const char*>(bytes);
  while (written < count) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count - written, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(h, cursor + written, piece, &n, nullptr) || n == 0) break;
    written += n;
  }
  CloseHandle(h);
  return true;
}

bool list_directory(const std::string& folder, std::vector<directory_entry>& out) {
  out.clear();
  if (folder.empty()) return false;
  std::wstring pattern = wide_from_ansi(folder);
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    out.push_back({ansi_from_wide(entry.cFileName), entry.dwFileAttributes});
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return true;
}

}  // namespace platform
