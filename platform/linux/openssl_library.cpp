/*
 * Loads libcrypto on first use and resolves every listed function into one table. api runs the
 * load once per process and hands out the table only when every function was found.
 */
#include "platform/linux/openssl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/debug_output.h"

namespace platform::openssl {
namespace {

// Loads the library of the OpenSSL version whose headers the code was built with and fills
// `out`; the reason when it cannot.
std::string load(functions& out) {
  // The soname follows the headers' major version; with version 3 headers this is
  // "libcrypto.so.3".
  const std::string library = "libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR);
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return library + " could not be loaded: " + (why ? why : "not found");
  }
  std::string missing;
// Every function is still looked up after one is missing, but only the first missing name goes
// into the reason.
#define SETLET_LIBCRYPTO_RESOLVE(name)                       \
  if (void* symbol = dlsym(handle, #name))                   \
    out.name = reinterpret_cast<decltype(out.name)>(symbol); \
  else if (missing.empty())                                  \
    missing = #name;
  SETLET_LIBCRYPTO_FUNCTIONS(SETLET_LIBCRYPTO_RESOLVE)
#undef SETLET_LIBCRYPTO_RESOLVE
  if (missing.empty()) return {};
  // The table may keep pointers already resolved from the closed handle, but api withholds it
  // because loaded stays false.
  dlclose(handle);
  return library + " has no function " + missing;
}

}  // namespace

const functions* api() {
  static std::once_flag once;
  static functions table;
  static bool loaded = false;
  // Concurrent first callers wait until the load finishes, and a failed load is never retried.
  std::call_once(once, [] {
    const std::string error = load(table);
    loaded = error.empty();
    if (!loaded)
      output_debug_string("[error]no digest or signature can be checked: " + error + "\n");
  });
  return loaded ? &table : nullptr;
}

}  // namespace platform::openssl
