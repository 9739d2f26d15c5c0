// The Windows Internet functions' blocking GET, spoken with libcurl.
//
// WinINet reads a reply piece by piece; here the transfer runs whole and its outcome is
// described by `http_get_reply` (status, announced length, what arrived, whether the body
// ended as announced), from which the caller draws the same conclusions.
//
// libcurl is loaded with dlopen on the first request (see curl_library.h); curl's header
// gives the types and constants, the functions are called through `curl::functions`.
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/curl_easy.h"
#include "platform/debug_output.h"
#include "platform/internet.h"
#include "platform/linux/curl_library.h"

namespace platform {
namespace curl {

// Every libcurl function the request layer calls.
#define SETLET_LIBCURL_FUNCTIONS(X) \
  X(curl_global_init)               \
  X(curl_easy_init)                 \
  X(curl_easy_setopt)               \
  X(curl_easy_perform)              \
  X(curl_easy_strerror)             \
  X(curl_easy_cleanup)              \
  X(curl_slist_append)              \
  X(curl_slist_free_all)            \
  X(curl_easy_getinfo)

struct functions {
#define SETLET_LIBCURL_SLOT(name) decltype(&::name) name = nullptr;
  SETLET_LIBCURL_FUNCTIONS(SETLET_LIBCURL_SLOT)
#undef SETLET_LIBCURL_SLOT
};

library load(const char* file_name) {
  library out;
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    out.error = std::string(file_name) + " could not be loaded: " + (why ? why : "not found");
    return out;
  }
  auto api = std::make_shared<functions>();
  std::string missing;  // the first function the library lacks
#define SETLET_LIBCURL_RESOLVE(name)                           \
  if (void* symbol = dlsym(handle, #name))                     \
    api->name = reinterpret_cast<decltype(api->name)>(symbol); \
  else if (missing.empty())                                    \
    missing = #name;
  SETLET_LIBCURL_FUNCTIONS(SETLET_LIBCURL_RESOLVE)
#undef SETLET_LIBCURL_RESOLVE
  if (!missing.empty()) {
    dlclose(handle);
    out.error = std::string(file_name) + " has no function " + missing;
    return out;
  }
  out.api = std::move(api);
  return out;
}

const library& shared() {
  static std::once_flag once;
  static library loaded;
  std::call_once(once, [] {
    loaded = load(kLibraryName);
    if (loaded.api && loaded.api->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      loaded.api.reset();
      loaded.error = std::string(kLibraryName) + " could not be initialised";
    }
    if (!loaded.api) {
      output_debug_string("[error]no request can be made: " + loaded.error + "\n");
    }
  });
  return loaded;
}

}  // namespace curl

namespace {

using steady = std::chrono::steady_clock;

struct transfer_state {
  transfer_state(const http_get_request& r, http_get_reply& out)
      : request(r), reply(out), watch(r.limits, steady::now()) {}
  const http_get_request& request;
  http_get_reply& reply;
  transfer_watch watch;
  http_stop stopped = http_stop::none;
};

// Called by libcurl while it waits as well as when data moves. The time rules are kept here
// rather than by curl's own time-out and low-speed options, so that they are the same rules,
// counted over the same bytes, as the Windows build keeps.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<transfer_state*>(user);
  const http_stop why = state->watch.check(steady::now());
  if (why == http_stop::none) return 0;
  state->stopped = why;
  return 1;
}

// A request needs a known scheme and a host; without them nothing is sent (and libcurl is
// not loaded for it).
bool addressable(const url_parts& url) {
  return url.scheme != url_scheme::unknown && !url.host.empty();
}

bool is_success_status(int status) {
  return status >= 200 && status <= 299;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// Refuses, at the end of a successful reply's headers, a body announced longer than allowed.
bool announced_too_long(const transfer_state& state) {
  const size_t limit = state.request.limits.max_body;
  return limit && is_success_status(state.reply.status) && state.reply.has_length &&
         state.reply.length > limit;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<transfer_state*>(user);
  const auto now = steady::now();
  const std::string_view line(data, size * count);
  state->watch.reply_began(now);
  state->watch.received(line.size(), now);
  http_get_reply& reply = state->reply;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after "100 Continue" too) starts a new set of headers.
    const size_t blank = line.find(' ');
    reply.status = 0;
    reply.has_length = false;
    reply.length = 0;
    for (size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
         i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) &&
         reply.status < 1000;
         ++i)
      reply.status = reply.status * 10 + (line[i] - '0');
    reply.sent = reply.status != 0;
    return line.size();
  }
  static constexpr std::string_view kLength = "content-length:";
  if (starts_with_nocase(line, kLength)) {
    std::string_view value = line.substr(kLength.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    if (!add_content_length(value, reply)) {
      state->stopped = http_stop::malformed;
      return 0;
    }
  }
  if (starts_with_nocase(line, "transfer-encoding:") && is_success_status(reply.status)) {
    state->stopped = http_stop::malformed;  // see http_get
    return 0;
  }
  if ((line == "\r\n" || line == "\n") && announced_too_long(*state)) {
    state->stopped = http_stop::too_long;
    return 0;
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<transfer_state*>(user);
  const size_t n = size * count;
  state->watch.received(n, steady::now());
  http_get_reply& reply = state->reply;
  if (!is_success_status(reply.status)) return 0;  // the body of a failure is not read
  const size_t limit = state->request.limits.max_body;
  if (limit && (reply.body.size() + n > limit || announced_too_long(*state))) {
    state->stopped = http_stop::too_long;
    return 0;
  }
  reply.body.append(data, n);
  return n;
}

// The body ended as the reply said it would. libcurl reports a connection that broke instead
// of closing as an error of the transfer.
bool whole_reply(CURLcode code, const transfer_state& state) {
  const http_get_reply& reply = state.reply;
  return code == CURLE_OK && reply.sent && state.stopped == http_stop::none &&
         (!reply.has_length || reply.body.size() == reply.length);
}

std::string outcome_text(const http_get_reply& reply, const char* error) {
  if (!reply.sent)
    return std::string("no reply: ") +
           (*stop_text(reply.stopped) ? stop_text(reply.stopped) : error);
  std::string text = std::to_string(reply.status) + ", " + std::to_string(reply.body.size()) +
                     " bytes" + (reply.complete ? "" : ", incomplete");
  if (reply.stopped != http_stop::none) text += std::string(" (") + stop_text(reply.stopped) + ")";
  return text;
}

}  // namespace

namespace curl {

http_get_reply http_get_with(const library& curl, const http_get_request& request) {
  http_get_reply reply;
  if (!addressable(request.url)) return reply;
  const std::string target = request_target(request.url);
  if (!curl.api) {
    if (action_trace_enabled())
      trace_action("GET " + url_origin(request.url) + target + " -> no reply: " + curl.error);
    return reply;
  }
  const functions& api = *curl.api;
  CURL* handle = api.curl_easy_init();
  if (!handle) return reply;

  transfer_state state(request, reply);
  const std::string url = url_origin(request.url) + '/';
  curl_slist* headers = nullptr;
  headers = api.curl_slist_append(headers, "Accept: */*");
  headers = api.curl_slist_append(headers, "Pragma: no-cache");

  const auto set = [&](CURLoption option, auto value) {
    api.curl_easy_setopt(handle, option, value);
  };
  const http_limits& limits = request.limits;
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_REQUEST_TARGET, target.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_USERAGENT, request.user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROXY, "");  // the emulated machine has no proxy configured
  if (limits.silence_ms) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.silence_ms));
  // A backstop to the progress check, in case libcurl stays away from it for a while.
  if (limits.deadline_ms) set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline_ms) + 1000);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &state);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &state);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &state);
  if (!request.body.empty()) {
    set(CURLOPT_POSTFIELDS, request.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_CUSTOMREQUEST, "GET");
  }

  const CURLcode code = api.curl_easy_perform(handle);
  if (state.stopped == http_stop::none && code == CURLE_OPERATION_TIMEDOUT)
    state.stopped = reply.sent ? http_stop::deadline : http_stop::silence;
  reply.stopped = state.stopped;
  reply.complete = whole_reply(code, state);
  if (state.stopped == http_stop::too_long) reply.body.clear();
  if (action_trace_enabled())
    trace_action("GET " + url_origin(request.url) + target + " -> " +
                 outcome_text(reply, api.curl_easy_strerror(code)));
  api.curl_slist_free_all(headers);
  api.curl_easy_cleanup(handle);
  return reply;
}

}  // namespace curl

http_get_reply http_get(const http_get_request& request) {
  if (!addressable(request.url)) return http_get_reply();
  return curl::http_get_with(curl::shared(), request);
}

// The request layer's table, filled from the library `curl::shared` loaded.
const curl_easy_api* curl_easy() {
  static std::once_flag once;
  static curl_easy_api api;
  static bool loaded = false;
  std::call_once(once, [] {
    const curl::library& library = curl::shared();
    if (!library.api) return;
    const curl::functions& f = *library.api;
    api.easy_init = f.curl_easy_init;
    api.easy_cleanup = f.curl_easy_cleanup;
    api.easy_setopt = f.curl_easy_setopt;
    api.easy_perform = f.curl_easy_perform;
    api.easy_getinfo = f.curl_easy_getinfo;
    api.slist_append = f.curl_slist_append;
    api.slist_free_all = f.curl_slist_free_all;
    loaded = true;
  });
  return loaded ? &api : nullptr;
}

}  // namespace platform
