// The Windows Internet functions' blocking GET, spoken with libcurl.
//
// WinINet reads a reply piece by piece; here the transfer runs whole and its outcome is
// described by `http_get_reply` (status, announced length, what arrived, whether the body
// ended as announced), from which the caller draws the same conclusions.
#include "platform/internet.h"

#include "platform/debug_output.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <vector>

namespace platform {
namespace {

bool is_unsafe_url_byte(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
         c == '`' || c == '{' || c == '|' || c == '}';
}

void append_escaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of "scheme:" at the start of `url` (letters, digits, '+', '-', '.', starting
// with a letter, at least two characters so that "C:" stays a drive), or 0.
size_t scheme_length(std::string_view url) {
  size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  if (i < 2 || i >= url.size() || url[i] != ':' ||
      !std::isalpha(static_cast<unsigned char>(url[0])))
    return 0;
  return i + 1;
}

// Resolves "." and ".." segments of an absolute path ("/a/./b/../c" is "/a/c").
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t pos = 1;  // past the leading '/'
  bool trailing_slash = false;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(pos, end - pos);
    trailing_slash = end < path.size() || segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    pos = end + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty() || (trailing_slash && !kept.empty() && !kept.back().empty())) out += '/';
  return out;
}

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

// scheme://host, with the port only when it is not the scheme's own.
std::string display_url(const url_parts& parts) {
  const bool secure = parts.scheme == url_scheme::https;
  std::string url = secure ? "https://" : "http://";
  url += parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  if (parts.port != (secure ? 443u : 80u)) url += ':' + std::to_string(parts.port);
  return url;
}

}  // namespace

bool canonicalize_url(std::string_view url, std::string& out) {
  const size_t scheme = scheme_length(url);
  if (scheme == 0) return false;
  const size_t tail_at = std::min(url.find('?'), url.find('#'));
  const std::string_view front = url.substr(0, tail_at);
  const std::string_view tail = tail_at == std::string_view::npos ? "" : url.substr(tail_at);

  // The authority stays as it is; the path loses its dot segments.
  size_t path_at = scheme;
  if (front.substr(scheme, 2) == "//") {
    path_at = front.find('/', scheme + 2);
    if (path_at == std::string_view::npos) path_at = front.size();
  }
  std::string canonical(front.substr(0, path_at));
  const std::string_view path = front.substr(path_at);
  if (!path.empty() && path[0] == '/')
    canonical += remove_dot_segments(path);
  else
    canonical += path;

  out.clear();
  for (unsigned char c : canonical) {
    if (is_unsafe_url_byte(c))
      append_escaped(out, c);
    else
      out += static_cast<char>(c);
  }
  out += tail;
  return true;
}

bool crack_url(std::string_view url, url_parts& out) {
  out = url_parts();
  const size_t scheme = scheme_length(url);
  if (scheme == 0 || url.substr(scheme, 2) != "//") return false;
  std::string name(url.substr(0, scheme - 1));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  out.scheme = name == "http"    ? url_scheme::http
               : name == "https" ? url_scheme::https
                                 : url_scheme::unknown;
  out.port = out.scheme == url_scheme::https ? 443 : 80;

  const size_t authority_at = scheme + 2;
  size_t authority_end = url.find_first_of("/?#", authority_at);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_at, authority_end - authority_at);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);  // no user name asked for

  std::string_view host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    unsigned n = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      n = n * 10 + static_cast<unsigned>(c - '0');
      if (n > 65535) return false;
    }
    if (n == 0) return false;
    out.port = n;
  }
  out.host = std::string(host);

  // The path with its query; a fragment is not part of the request.
  std::string_view rest = url.substr(authority_end);
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty() || rest[0] != '/') out.path.push_back('/');
  const size_t query_at = rest.find('?');
  const std::string_view path = rest.substr(0, query_at);
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = hex_value(path[i + 1]);
      const int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        out.path += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out.path += path[i];
  }
  if (query_at != std::string_view::npos)
    out.path.append(rest.data() + query_at, rest.size() - query_at);
  return true;
}

std::string request_target(const url_parts& parts) {
  std::string target;
  for (unsigned char c : parts.path) {
    if (c <= 0x20 || c >= 0x7F)
      append_escaped(target, c);
    else
      target += static_cast<char>(c);
  }
  return target;
}

http_get_reply http_get(const http_get_request& request) {
  http_get_reply reply;
  if (request.url.scheme == url_scheme::unknown || request.url.host.empty()) return reply;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return reply;

  transfer_state state;
  state.request = &request;
  state.reply = &reply;
  const std::string url = display_url(request.url) + '/';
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
    trace_action("GET " + display_url(request.url) + target + " -> " +
                 (reply.sent
                      ? std::to_string(reply.status) + ", " + std::to_string(reply.body.size()) +
                            " bytes" + (reply.complete ? "" : ", incomplete")
                      : std::string("no reply: ") + curl_easy_strerror(code)));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace platform
