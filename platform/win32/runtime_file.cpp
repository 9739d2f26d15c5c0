// Runtime streams on Windows: the runtime's own wide open, after the checks that keep its
// invalid-parameter handler and blocking devices out of reach.
#include "platform/runtime_file.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/win32/wide.h"

namespace platform {

std::FILE* open_runtime_file(const std::string& path, const std::string& mode) {
  if (path.empty() || !valid_runtime_mode(mode)) return nullptr;
  const std::wstring wide = win32::wide_from_ansi(path);
  // Only a file on disk, or a name where none exists yet: never a pipe, console or device.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return nullptr;
  // The system's runtime ignores 'x': the file is made here, only where none exists.
  std::string runtime_mode = mode;
  const size_t exclusive = runtime_mode.find('x');
  if (exclusive != std::string::npos) {
    runtime_mode.erase(exclusive, 1);
    if (mode[0] != 'r') {
      const HANDLE made = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (made == INVALID_HANDLE_VALUE) return nullptr;
      CloseHandle(made);
    }
  }
  std::FILE* file = _wfopen(wide.c_str(), win32::wide_from_ansi(runtime_mode).c_str());
  if (!file) return nullptr;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

int seek_runtime_file(std::FILE* file, int64_t offset, int origin) {
  if (!file || (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END)) return -1;
  return _fseeki64(file, offset, origin) == 0 ? 0 : -1;
}

int64_t tell_runtime_file(std::FILE* file) {
  return file ? _ftelli64(file) : -1;
}

}  // namespace platform
