// URL canonicalisation and splitting as the Windows Internet functions do them, the same on
// every host; the request itself is the backend's.
#include "platform/internet.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform {
namespace {

// These are the bytes canonicalize_url escapes: controls, space, everything from 0x7F up, and the
// listed punctuation. '%' is not among them, so existing escapes pass through unchanged.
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
    // A slash follows the last segment when more text comes or when that segment is "." or "..".
    // For example, "/a/b/.." gives "/a/".
    trailing_slash = end < path.size() || segment == "." || segment == "..";
    if (segment == "..") {
      // A ".." above the root is dropped, so "/../a" gives "/a".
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
  // An empty result becomes "/". The test on the last segment keeps a path that already ends in an
  // empty segment from gaining a second slash.
  if (out.empty() || (trailing_slash && !kept.empty() && !kept.back().empty())) out += '/';
  return out;
}

}  // namespace

bool canonicalize_url(std::string_view url, std::string& out) {
  const size_t scheme = scheme_length(url);
  if (scheme == 0) return false;
  // The query or fragment, whichever comes first, is appended at the end untouched, with no dot
  // removal and no escaping.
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
  // Only URLs with an authority are split. The scheme is compared without case; any scheme other
  // than http and https is unknown and defaults to port 80.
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
  // The last '@' ends any user information, which is dropped.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);  // no user name asked for

  std::string_view host = authority, port;
  // A bracketed host loses its brackets, and anything after ']' must be ':' and a port. For
  // example, "[::1]:8080" gives host "::1" and port 8080.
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
  // The port must be all digits within 1 to 65535. The limit is checked after each digit, so a
  // long number fails before it can wrap.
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
    // A '%' followed by two hex digits in the path becomes that byte, e.g. "%41" becomes "A"; any
    // other '%' stays. The query keeps its escapes.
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

// All three clocks start at `start`. silence_before_reply decides whether the silence limit
// applies before the first reply byte.
transfer_watch::transfer_watch(const http_limits& limits, clock::time_point start,
                               bool silence_before_reply)
    : limits_(limits),
      silence_before_reply_(silence_before_reply),
      start_(start),
      last_activity_(start),
      window_start_(start) {}

void transfer_watch::reply_began(clock::time_point now) {
  // Only the first call counts. It restarts the silence and speed clocks, so time spent waiting
  // for the reply is not held against the speed check.
  if (reply_began_) return;
  reply_began_ = true;
  last_activity_ = now;
  window_start_ = now;
  window_bytes_ = 0;
}

void transfer_watch::received(size_t bytes, clock::time_point now) {
  last_activity_ = now;
  window_bytes_ += bytes;
}

http_stop transfer_watch::check(clock::time_point now) {
  using std::chrono::milliseconds;
  // A zero limit switches its check off. The deadline is checked first, so a transfer past both
  // the deadline and the silence limit reports deadline.
  if (limits_.deadline_ms && now - start_ >= milliseconds(limits_.deadline_ms))
    return http_stop::deadline;
  if (limits_.silence_ms && (reply_began_ || silence_before_reply_) &&
      now - last_activity_ >= milliseconds(limits_.silence_ms))
    return http_stop::silence;
  // Speed is judged over whole windows. With a 10000 ms window and a minimum of 1000 bytes, 800
  // bytes in the window stops the transfer, while 1200 starts a new window at now.
  if (reply_began_ && limits_.low_speed_window_ms &&
      now - window_start_ >= milliseconds(limits_.low_speed_window_ms)) {
    if (window_bytes_ < limits_.low_speed_bytes) return http_stop::low_speed;
    window_start_ = now;
    window_bytes_ = 0;
  }
  return http_stop::none;
}

// Accepts a comma-separated list of equal decimal lengths. An empty item, a non-digit or two
// different values fail, and so does a length that differs from one recorded earlier. For example,
// "12, 12" records 12, while "12,13" fails.
bool add_content_length(std::string_view value, http_get_reply& reply) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  bool any = false;
  uint64_t length = 0;
  size_t i = 0;
  while (i <= value.size()) {
    size_t end = value.find(',', i);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(i, end - i);
    while (!item.empty() && is_blank(item.front())) item.remove_prefix(1);
    while (!item.empty() && is_blank(item.back())) item.remove_suffix(1);
    if (item.empty()) return false;
    uint64_t n = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return false;
      // A length past any buffer stays larger than every limit instead of wrapping.
      n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (any && n != length) return false;
    any = true;
    length = n;
    i = end + 1;
  }
  if (reply.has_length && reply.length != length) return false;
  reply.has_length = true;
  reply.length = length;
  return true;
}

const char* stop_text(http_stop why) {
  switch (why) {
    case http_stop::none:
      return "";
    case http_stop::silence:
      return "no answer";
    case http_stop::low_speed:
      return "too slow";
    case http_stop::deadline:
      return "out of time";
    case http_stop::too_long:
      return "too long";
    case http_stop::malformed:
      return "contradictory reply";
  }
  return "";
}

std::string url_origin(const url_parts& parts) {
  const bool secure = parts.scheme == url_scheme::https;
  std::string url = secure ? "https://" : "http://";
  url += parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  if (parts.port != (secure ? 443u : 80u)) url += ':' + std::to_string(parts.port);
  return url;
}

std::string request_target(const url_parts& parts) {
  std::string target;
  // Only controls, space and bytes from 0x7F up are escaped again. Printable bytes that crack_url
  // decoded from %XX therefore stay decoded.
  for (unsigned char c : parts.path) {
    if (c <= 0x20 || c >= 0x7F)
      append_escaped(target, c);
    else
      target += static_cast<char>(c);
  }
  return target;
}

}  // namespace platform
