// The Windows Internet functions' blocking GET, spoken with libcurl.
//
// WinINet reads a reply piece by piece; here the transfer runs whole and its outcome is
// described by `http_get_reply` (status, announced length, what arrived, whether the body
// ended as announced), from which the caller draws the same conclusions.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/internet.h"

namespace platform {
namespace {

std::once_flag curl_once;

using steady = std::chrono::steady_clock;

struct transfer_state {
  const http_get_request* request = nullptr;
  http_get_reply* reply = nullptr;
  bool too_long = false;
  steady::time_point last_activity = steady::now();
};

// Ends a transfer once nothing was sent or received for the time-out (WinINet's send and
// receive time-outs; curl's own low-speed check averages over the whole window instead).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<transfer_state*>(user);
  const auto silent = steady::now() - state->last_activity;
  return silent > std::chrono::milliseconds(state->request->timeout_ms) ? 1 : 0;
}

bool is_success_status(int status) {
  return status >= 200 && status <= 299;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<transfer_state*>(user);
  state->last_activity = steady::now();
  const std::string_view line(data, size * count);
  http_get_reply& reply = *state->reply;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after "100 Continue" too) starts a new set of headers.
    const size_t blank = line.find(' ');
    reply.status = 0;
    reply.has_length = false;
    for (size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
         i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) &&
         reply.status < 1000;
         ++i)
      reply.status = reply.status * 10 + (line[i] - '0');
    reply.sent = reply.status != 0;
    return line.size();
  }
  static constexpr std::string_view kLength = "content-length:";
  if (line.size() > kLength.size() &&
      std::equal(kLength.begin(), kLength.end(), line.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    uint64_t n = 0;
    size_t i = kLength.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t first_digit = i;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
      n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(line[i] - '0'), UINT64_MAX / 16);
    if (i > first_digit) {
      reply.has_length = true;
      reply.length = n;
    }
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<transfer_state*>(user);
  state->last_activity = steady::now();
  http_get_reply& reply = *state->reply;
  const size_t n = size * count;
  if (!is_success_status(reply.status)) return 0;  // the body of a failure is not read
  const size_t limit = state->request->max_body;
  if (limit && (reply.body.size() + n > limit || (reply.has_length && reply.length > limit))) {
    state->too_long = true;
    return 0;
  }
  reply.body.append(data, n);
  return n;
}

}  // namespace

http_get_reply http_get(const http_get_request& request) {
  http_get_reply reply;
  if (request.url.scheme == url_scheme::unknown || request.url.host.empty()) return reply;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return reply;

  transfer_state state;
  state.request = &request;
  state.reply = &reply;
  const std::string url = url_origin(request.url) + '/';
  const std::string target = request_target(request.url);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: */*");
  headers = curl_slist_append(headers, "Pragma: no-cache");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the emulated machine has no proxy configured
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout_ms));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  if (!request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }

  const CURLcode code = curl_easy_perform(curl);
  reply.complete = code == CURLE_OK && reply.sent && !state.too_long;
  if (state.too_long) reply.body.clear();
  if (action_trace_enabled())
    trace_action("GET " + url_origin(request.url) + target + " -> " +
                 (reply.sent
                      ? std::to_string(reply.status) + ", " + std::to_string(reply.body.size()) +
                            " bytes" + (reply.complete ? "" : ", incomplete")
                      : std::string("no reply: ") + curl_easy_strerror(code)));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace platform
