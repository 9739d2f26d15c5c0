#include "platform/win32/beside_file.h"

#include <ntsecapi.h>

#include <cstring>
#include <utility>
#include <vector>

namespace platform::win32 {
namespace {

constexpr wchar_t kStem[] = L".setlet-";
constexpr size_t kRandomLength = 6;
constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The part of a path up to and including its last separator (empty for a bare name).
std::wstring folder_of(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos)
    return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L"";
  return path.substr(0, cut + 1);
}

std::wstring name_of(const std::wstring& path) {
  return path.substr(folder_of(path).size());
}

bool random_suffix(std::wstring& out) {
  unsigned char bytes[kRandomLength];
  if (!RtlGenRandom(bytes, sizeof bytes)) return false;
  out.clear();
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet / sizeof *kAlphabet - 1)];
  return true;
}

bool is_temporary_name(const std::wstring& name, const std::wstring& target_name) {
  const std::wstring prefix = target_name + kStem;
  if (name.size() != prefix.size() + kRandomLength ||
      CompareStringOrdinal(name.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                           static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
    return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (!std::wcschr(kAlphabet, name[i]) || name[i] == 0) return false;
  return true;
}

// Deletes an open file when it is closed; a read-only one loses that attribute first. The
// handle needs DELETE and FILE_WRITE_ATTRIBUTES.
bool mark_for_deletion(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  if (SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info)) return true;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) &&
         SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

// Removes one temporary when it is certainly a stale one of ours: a plain file with no other
// name (never a link, never followed) that nobody holds open.
void remove_if_stale(const std::wstring& path) {
  // No sharing at all: this open fails while any writer holds the file.
  HANDLE file = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      info.nNumberOfLinks == 1)
    mark_for_deletion(file);
  CloseHandle(file);
}

void remove_stale_temporaries(const std::wstring& target) {
  const std::wstring folder = folder_of(target);
  const std::wstring target_name = name_of(target);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((target + kStem + L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> found;
  do {
    if (is_temporary_name(entry.cFileName, target_name) &&
        !(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      found.push_back(folder + entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  for (const std::wstring& path : found) remove_if_stale(path);
}

// The system's own name of a path ("\\??\\C:\\x", "\\??\\UNC\\server\\share\\x"), which a rename
// by handle takes whatever the current folder.
std::wstring nt_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
    return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Renames an open file; the handle must have been opened with DELETE.
bool rename_open_file(HANDLE file, const std::wstring& target, bool replace) {
  const std::wstring new_name = nt_path(target);
  if (new_name.empty()) return false;
  const size_t bytes = sizeof(FILE_RENAME_INFO) + new_name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(new_name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, new_name.data(), new_name.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(bytes)) != FALSE;
}

}  // namespace

beside_file::beside_file(std::wstring target) : target_(std::move(target)) {}

beside_file::~beside_file() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  mark_for_deletion(handle_);
  CloseHandle(handle_);
}

bool beside_file::prepare() {
  if (handle_ != INVALID_HANDLE_VALUE || target_.empty() || name_of(target_).empty()) return false;
  remove_stale_temporaries(target_);
  return true;
}

bool beside_file::pick_name() {
  std::wstring suffix;
  if (!random_suffix(suffix)) return false;
  temp_ = target_ + kStem + suffix;
  return true;
}

bool beside_file::create(DWORD attributes) {
  if (!prepare()) return false;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (!pick_name()) return false;
    // CREATE_NEW never opens what is there, a link included.
    HANDLE file = CreateFileW(temp_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = file;
      writable_ = true;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool beside_file::hold_filled() {
  // Not for writing: the copy may be read-only.
  HANDLE file =
      CreateFileW(temp_.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp_.c_str());
    SetLastError(error);
    return false;
  }
  handle_ = file;
  writable_ = false;
  return true;
}

bool beside_file::commit(bool replace) {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  // Renamed while still held, so no cleaner ever takes it for a stale one.
  const bool ok =
      (!writable_ || FlushFileBuffers(handle_)) && rename_open_file(handle_, target_, replace);
  const DWORD error = GetLastError();
  if (!ok) mark_for_deletion(handle_);
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  SetLastError(error);
  return ok;
}

}  // namespace platform::win32
