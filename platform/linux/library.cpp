// Libraries on the emulated machine: shared objects opened by the host path of a Windows-form
// path, with their symbols resolved now and kept to themselves.
#include "platform/library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace platform {

void* load_library(const std::string& path, library_search) {
  if (path.empty()) return nullptr;
  const std::string host = windows_to_host_path(path);
  if (host.empty() || host.find('/') == std::string::npos) return nullptr;
  return ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* library_export(void* library, const char* name) {
  if (!library || !name || !*name) return nullptr;
  return ::dlsym(library, name);
}

void free_library(void* library) {
  if (library) ::dlclose(library);
}

std::u16string system_string_text(const char16_t* bstr) {
  if (!bstr) return {};
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const char*>(bstr) - sizeof bytes, sizeof bytes);
  return std::u16string(bstr, bytes / sizeof(char16_t));
}

void free_system_string(char16_t* bstr) {
  if (bstr) std::free(reinterpret_cast<char*>(bstr) - sizeof(uint32_t));
}

}  // namespace platform
