// The libcurl linked into the Windows program (built with Windows' own TLS).
#include "platform/curl_easy.h"

#include <mutex>

namespace platform {

const curl_easy_api* curl_easy() {
  static std::once_flag once;
  static curl_easy_api api;
  static bool loaded = false;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_WIN32) != CURLE_OK) return;
    api.easy_init = &curl_easy_init;
    api.easy_cleanup = &curl_easy_cleanup;
    api.easy_setopt = &curl_easy_setopt;
    api.easy_perform = &curl_easy_perform;
    api.easy_getinfo = &curl_easy_getinfo;
    api.slist_append = &curl_slist_append;
    api.slist_free_all = &curl_slist_free_all;
    loaded = true;
  });
  return loaded ? &api : nullptr;
}

}  // namespace platform
