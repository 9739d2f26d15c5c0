// Whole files and folders through the Windows file functions; paths are native.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/paths.h"
#include "platform/win32/beside_file.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::wide_from_ansi;

// Whole-file reads load at most this much; a Windows file read in one call cannot pass 4 GiB.
constexpr uint64_t kMaxWholeFile = 0xFFFFFFFFull;

DWORD attributes_of(const std::string& path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide_from_ansi(path).c_str());
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

bool write_all(HANDLE file, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(contents.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, contents.data() + done, piece, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

bool create_folders(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD existing = GetFileAttributesW(path.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) return (existing & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Every prefix that ends before a separator, past the drive or share that starts the path.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != L'\\' && path[pos] != L'/') continue;
    const std::wstring prefix = path.substr(0, pos);
    if (prefix.size() <= 3 && prefix.find(L':') != std::wstring::npos) continue;  // "C:" "C:\"
    if (prefix.find_first_not_of(L"\\/") == std::wstring::npos) continue;
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED)
      continue;  // a share's server part, say: the next prefix decides
  }
  const DWORD made = GetFileAttributesW(path.c_str());
  return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool path_exists(const std::string& path) {
  return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
  const DWORD bits = attributes_of(path);
  return bits != INVALID_FILE_ATTRIBUTES && (bits & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

read_status read_whole_file(const std::string& path, std::string& contents) {
  contents.clear();
  if (path.empty()) return read_status::missing;
  HANDLE file = CreateFileW(wide_from_ansi(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return is_missing(GetLastError()) ? read_status::missing : read_status::failed;
  // Only disk files: a device or a pipe might never end.
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
      static_cast<uint64_t>(size.QuadPart) > kMaxWholeFile) {
    CloseHandle(file);
    return read_status::failed;
  }
  bool failed = false;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      failed = true;
      break;
    }
    if (n == 0) break;
    if (contents.size() + n > kMaxWholeFile) {
      failed = true;  // the file grew while it was read
      break;
    }
    contents.append(buffer, n);
  }
  CloseHandle(file);
  if (failed) contents.clear();
  return failed ? read_status::failed : read_status::ok;
}

bool write_whole_file(const std::string& path, const std::string& contents) {
  if (path.empty()) return false;
  // The null device takes everything; no other device, pipe or volume is a file to replace,
  // and a path ending in a separator names a folder.
  const windows_path parsed = parse_windows_path(path);
  if (const std::string device = reserved_device_of(parsed); !device.empty())
    return device == "NUL";
  if (parsed.kind == windows_path::form::device || parsed.trailing_separator) return false;
  const std::wstring target = wide_from_ansi(path);
  // Only a file is replaced by renaming, never a folder, and never a read-only file (as
  // DeleteFile and CopyFile refuse one). It keeps its other attributes.
  const DWORD existing = GetFileAttributesW(target.c_str());
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (existing & FILE_ATTRIBUTE_DIRECTORY) return false;
    if (existing & FILE_ATTRIBUTE_READONLY) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (existing & kKept) attributes = existing & kKept;
  }
  win32::beside_file file(target);
  return file.create(attributes) && write_all(file.handle(), contents) && file.commit(true);
}

bool create_directories(const std::string& path) {
  return create_folders(wide_from_ansi(path));
}

bool create_host_directories(const std::string& host_path) {
  return create_directories(host_path);
}

}  // namespace platform
