// The shell's special folders and the Windows, system and temporary folders of the system.
#include "platform/special_folders.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/files.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::ansi_from_wide;
using win32::wide_from_buffer;

// A folder the system writes into a buffer of `size` characters; empty on failure.
template <class Fill>
std::string system_folder_path(Fill fill) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT n = fill(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return ansi_from_wide(std::wstring(buffer, n));
}

}  // namespace

bool special_folder_path(int csidl, bool create, std::string& path) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, create ? TRUE : FALSE)) return false;
  path = ansi_from_wide(wide_from_buffer(buffer, MAX_PATH + 1));
  return true;
}

std::string windows_folder() {
  return system_folder_path(
      [](wchar_t* buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); });
}

std::string system_folder() {
  return system_folder_path(
      [](wchar_t* buffer, UINT size) { return GetSystemDirectoryW(buffer, size); });
}

std::string temp_folder() {
  std::string folder = system_folder_path(
      [](wchar_t* buffer, UINT size) { return static_cast<UINT>(GetTempPathW(size, buffer)); });
  if (folder.empty()) folder = windows_folder();
  create_directories(folder);
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace platform
