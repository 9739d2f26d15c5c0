// The libcurl easy interface, bound once for the process: on Windows the library linked into
// the program (with Windows' own TLS), elsewhere the system's libcurl loaded on first use.
// The request layer is written against these entries; curl's header gives their types and
// the option and information numbers.
#pragma once

#include <curl/curl.h>

namespace platform {

struct curl_easy_api {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The bound library: made on the first call, under a lock, and remembered. Null when the
// library could not be had or curl_global_init failed; then no request can be made.
const curl_easy_api* curl_easy();

}  // namespace platform
