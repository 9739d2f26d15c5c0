// Paths on Windows are native: there is nothing to translate.
#include "platform/paths.h"

#include <windows.h>

#include "platform/text.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::ansi_from_wide;
using win32::wide_from_ansi;

// GetFullPathNameW of a path; the path itself when the system cannot make it absolute.
std::wstring full_path(const std::wstring& path) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return path;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);
  }
}

}  // namespace

std::string host_to_windows_path(const std::string& host_path) {
  if (host_path.empty()) return {};
  return ansi_from_wide(full_path(wide_from_ansi(host_path)));
}

long windows_path_status(const std::string&) {
  return 0;  // the system's own calls report what a path cannot name
}

std::string windows_to_host_path(const std::string& path) {
  return path;
}

std::string windows_full_path(const std::string& path) {
  if (path.empty()) return {};
  // The system keeps "\\?\" paths as they are; every rule here reads them normalised.
  const windows_path parsed = parse_windows_path(path);
  if (parsed.kind == windows_path::form::device) return path;
  return host_to_windows_path(parsed.text());
}

bool names_volume_root(const std::string& path) {
  if (path.empty()) return false;
  const std::string full = windows_full_path(path);
  if (parse_windows_path(full).is_root()) return true;
  const std::wstring wide = wide_from_ansi(full);
  // A link is not the folder it leads to: only a real folder can be a volume's mount point.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  std::wstring volume(wide.size() + MAX_PATH, L'\0');
  if (!GetVolumePathNameW(wide.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
    return false;
  volume = win32::wide_from_buffer(volume.data(), volume.size());
  std::wstring folder = wide;
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return CompareStringOrdinal(volume.c_str(), -1, folder.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string current_directory() {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(out.size()), out.data());
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      return ansi_from_wide(out);
    }
    out.resize(n);
  }
}

std::vector<drive_mapping> machine_drives() {
  std::vector<drive_mapping> drives;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const char letter = static_cast<char>('a' + i);
    drives.push_back({letter, std::string(1, static_cast<char>('A' + i)) + ":\\"});
  }
  return drives;
}

std::string normalize_host_path(const std::string& path) {
  return path_canonicalize(path);
}

}  // namespace platform
