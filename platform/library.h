// Libraries loaded at run time and the functions they export (LoadLibrary, GetProcAddress,
// FreeLibrary). On the emulated machine a library is a shared object at the host path a
// Windows-form path maps to.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class library_search {
  // LoadLibraryA: the system's usual search for a bare name.
  plain,
  // LoadLibraryExW with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS where the system offers it: the
  // program's folder, the system folder and added folders, never the current folder.
  default_dirs,
};

// Loads a library by a path in the ANSI code page; null when it cannot be loaded.
void* load_library(const std::string& path, library_search search);

// The address of an export, or null.
void* library_export(void* library, const char* name);

// Unloads a library loaded by load_library (null is ignored).
void free_library(void* library);

// Strings handed out by plug-ins as BSTR: UTF-16 units after a 32-bit byte count, freed with
// SysFreeString. On the emulated machine the block starts at the count and was allocated
// with malloc.
std::u16string system_string_text(const char16_t* bstr);
void free_system_string(char16_t* bstr);

}  // namespace platform
