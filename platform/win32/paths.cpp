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
  return host_to_windows_path(path);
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
