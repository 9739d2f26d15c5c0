// Libraries through the system loader.
#include "platform/library.h"

#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

#include <atomic>

#include "platform/win32/wide.h"

namespace platform {
namespace {

constexpr DWORD kSearchDefaultDirs = 0x00001000;  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS

// Whether kernel32 offers the search flags (AddDllDirectory), asked once per process.
bool default_dirs_offered() {
  static const bool offered =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
  return offered;
}

}  // namespace

void* load_library(const std::string& path, library_search search) {
  if (path.empty()) return nullptr;
  if (search == library_search::plain) return LoadLibraryA(path.c_str());
  const DWORD flags = default_dirs_offered() ? kSearchDefaultDirs : 0;
  return LoadLibraryExW(win32::wide_from_ansi(path).c_str(), nullptr, flags);
}

void* library_export(void* library, const char* name) {
  if (!library || !name || !*name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void free_library(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::u16string system_string_text(const char16_t* bstr) {
  if (!bstr) return {};
  const auto* text = reinterpret_cast<const wchar_t*>(bstr);
  return std::u16string(bstr, SysStringLen(const_cast<BSTR>(text)));
}

void free_system_string(char16_t* bstr) {
  if (bstr) SysFreeString(reinterpret_cast<BSTR>(bstr));
}

}  // namespace platform
