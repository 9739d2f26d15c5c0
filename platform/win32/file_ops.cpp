// File and folder operations through the Windows file functions, with their own results.
#include "platform/file_ops.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/win32/beside_file.h"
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

// Whether a path opens as a file on a disk: not a folder, a pipe, a console or another device,
// whose reads might never end.
bool is_disk_file(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                    !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return disk;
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
  // A name ending in a separator names a folder, never a file to copy or make.
  if (parse_windows_path(from).trailing_separator || parse_windows_path(to).trailing_separator) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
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
  if (!is_disk_file(source)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The copy is made beside the target and renamed over it, so a failed copy leaves the
  // target as it was.
  win32::beside_file copy(target);
  return copy.create_by([&](const std::wstring& temp) {
    return CopyFileW(source.c_str(), temp.c_str(), TRUE) != FALSE;
  }) && copy.commit(!fail_if_exists);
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
  // Only disk files: a pipe or a device has no times of its own.
  const bool ok =
      GetFileType(h) == FILE_TYPE_DISK && GetFileTime(h, &created, &accessed, &written) != FALSE;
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

namespace {

// Nesting a folder removal follows before it gives up (no Windows path is that deep).
constexpr int kMaxRemoveDepth = 512;
constexpr size_t kListingBuffer = 64 * 1024;

std::function<void(const std::string&)>& folder_walk_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

using nt_create_file_call = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                             PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                             ULONG, PVOID, ULONG);

nt_create_file_call nt_create_file() {
  static const nt_create_file_call call = reinterpret_cast<nt_create_file_call>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  return call;
}

struct folder_entry {
  std::wstring name;
  DWORD attributes = 0;
};

bool is_real_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// An entry of an open folder opened by its name relative to that folder (the system's own
// openat), never following a reparse point: a link opens as the link. A folder is opened for
// listing and only a folder opens then; anything else is opened for deleting alone, as
// DeleteFile opens it.
HANDLE open_entry(HANDLE folder, const folder_entry& entry) {
  const nt_create_file_call create = nt_create_file();
  if (!create) return INVALID_HANDLE_VALUE;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(entry.name.c_str());
  text.Length = static_cast<USHORT>(entry.name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  const bool listing = is_real_folder(entry.attributes);
  const ACCESS_MASK access =
      DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | (listing ? FILE_LIST_DIRECTORY : 0);
  const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                        FILE_OPEN_FOR_BACKUP_INTENT | (listing ? FILE_DIRECTORY_FILE : 0);
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  const NTSTATUS result = create(&opened, access, &attributes, &status, nullptr, 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 options, nullptr, 0);
  if (result < 0 || !opened) return INVALID_HANDLE_VALUE;
  return opened;
}

// The entries of an open folder, "." and ".." left out.
bool folder_entries(HANDLE folder, std::vector<folder_entry>& entries) {
  entries.clear();
  std::vector<unsigned char> buffer(kListingBuffer);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size())))
      return GetLastError() == ERROR_NO_MORE_FILES;
    kind = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      folder_entry entry{std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)),
                         info->FileAttributes};
      if (entry.name != L"." && entry.name != L"..") entries.push_back(std::move(entry));
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

bool delete_open(HANDLE entry) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(entry, FileDispositionInfo, &info, sizeof info) != FALSE;
}

bool empty_folder(HANDLE folder, const std::wstring& shown, int depth);

// Removes one entry of an open folder: a sub-folder with everything in it, anything else
// (files, links, whatever a link leads to left alone) as DeleteFile would. Every step works
// on open handles, so an entry swapped for a link while the walk goes on is never entered.
bool remove_entry(HANDLE folder, const folder_entry& entry, const std::wstring& shown, int depth) {
  HANDLE opened = open_entry(folder, entry);
  if (opened == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool ok = GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) != FALSE;
  // What is there now must be what was listed: a folder is walked only when it was listed as
  // one and opened for listing.
  if (ok && is_real_folder(tag.FileAttributes))
    ok = is_real_folder(entry.attributes) &&
         empty_folder(opened, shown + L"\\" + entry.name, depth + 1);
  // A read-only file is refused, as DeleteFile refuses it.
  ok = ok && delete_open(opened);
  CloseHandle(opened);
  return ok;
}

bool empty_folder(HANDLE folder, const std::wstring& shown, int depth) {
  if (depth > kMaxRemoveDepth) return false;
  std::vector<folder_entry> entries;
  if (!folder_entries(folder, entries)) return false;
  if (folder_walk_hook()) folder_walk_hook()(ansi_from_wide(shown));
  for (const folder_entry& entry : entries)
    if (entry.name[0] != L'.' && !remove_entry(folder, entry, shown, depth)) return false;
  return true;
}

}  // namespace

void set_folder_walk_hook(std::function<void(const std::string&)> hook) {
  folder_walk_hook() = std::move(hook);
}

bool remove_folder_tree(const std::string& folder) {
  if (folder.empty()) return false;
  const std::wstring path = wide_from_ansi(windows_full_path(folder));
  HANDLE top =
      CreateFileW(path.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (top == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool ok = GetFileInformationByHandleEx(top, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // Named itself, a link to a folder is removed as the link.
  if (ok && !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ok = empty_folder(top, path, 0);
  ok = ok && delete_open(top);
  CloseHandle(top);
  return ok;
}

}  // namespace platform
