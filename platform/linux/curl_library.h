// libcurl, loaded when the first request is made rather than when the program starts: most
// runs make no request, and the library with its TLS, LDAP, Kerberos and SSH dependencies
// would otherwise be mapped into every process.
#pragma once

#include <memory>
#include <string>

#include "platform/internet.h"

namespace platform::curl {

// The libcurl functions the request layer calls (defined with curl's types in internet.cpp).
struct functions;

// The outcome of loading the library: either `api` is set or `error` says what was missing.
struct library {
  std::shared_ptr<const functions> api;
  std::string error;
};

// The library file loaded by the request layer.
inline constexpr const char* kLibraryName = "libcurl.so.4";

// Loads `file_name` and resolves every function the request layer calls. A loaded library
// stays loaded for the life of the process; one that lacks a function is unloaded again.
library load(const char* file_name);

// `kLibraryName`, loaded and initialised once for the process on the first call.
const library& shared();

// The GET of `http_get` made with `curl`; when the library could not be loaded the request
// fails as one that could not connect, with the reason in the trace.
http_get_reply http_get_with(const library& curl, const http_get_request& request);

}  // namespace platform::curl
