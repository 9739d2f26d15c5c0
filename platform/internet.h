// The blocking HTTP GET the program makes through the Windows Internet functions: URL
// canonicalisation and splitting as InternetCanonicalizeUrl and InternetCrackUrl do them, and
// one GET request whose reply is read whole. On Windows this is WinINet; elsewhere libcurl
// speaks the same request on the wire.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class url_scheme { unknown, http, https };

// InternetCanonicalizeUrl with ICU_BROWSER_MODE: before the first '?' or '#', characters
// that may not stand in a URL are percent-encoded and "." and ".." path segments are
// resolved; nothing after '?' or '#' is encoded or decoded. False for text that is no URL
// (no "scheme:").
bool canonicalize_url(std::string_view url, std::string& out);

struct url_parts {
  url_scheme scheme = url_scheme::unknown;
  std::string host;
  unsigned port = 0;
  // The path with the query: percent escapes decoded before the '?', the query unchanged.
  std::string path;
};

// InternetCrackUrl (scheme, host, port, path with query), then UrlUnescape of the path in
// place, leaving the query encoded. False when the text cannot be split.
bool crack_url(std::string_view url, url_parts& out);

// How long a transfer may take and how much it may bring. Zero switches a rule off.
struct http_limits {
  // Connecting, and waiting with nothing sent or received, may last this long.
  unsigned silence_ms = 30000;
  // Once the reply has begun, each window of this length must bring at least
  // `low_speed_bytes`: a peer that keeps the line barely alive is dropped.
  unsigned low_speed_window_ms = 0;
  unsigned low_speed_bytes = 0;
  // The whole transfer, from the first connection attempt to the last byte.
  unsigned deadline_ms = 0;
  // Replies with a longer body are refused (announced ones before any of it is read).
  size_t max_body = 0;
};

struct http_get_request {
  url_parts url;
  std::string user_agent;
  http_limits limits;
  std::string_view body;  // sent with the request unchanged
};

// Why a transfer was ended before its reply was whole.
enum class http_stop {
  none,
  silence,    // nothing arrived for the silence time
  low_speed,  // a window brought fewer bytes than the low-speed rule asks
  deadline,   // the whole transfer took too long
  too_long,   // the body grew, or was announced, past the limit
  malformed,  // the reply contradicts itself (such as two different lengths)
};

struct http_get_reply {
  bool sent = false;  // the request went out and a status line came back
  int status = 0;
  bool has_length = false;  // the reply carries a Content-Length
  uint64_t length = 0;
  std::string body;  // what arrived of a 2xx reply's body
  // The body ended as the reply said it would: every announced byte or, without a length, a
  // connection the server closed cleanly.
  bool complete = false;
  http_stop stopped = http_stop::none;
};

// Keeps the time and byte rules of `http_limits` for one transfer; the backends tell it what
// arrives and ask it, now and then, whether to go on.
class transfer_watch {
 public:
  using clock = std::chrono::steady_clock;

  // Without `silence_before_reply` silence is judged only once the reply has begun (for a
  // backend that cannot see the first bytes arrive and leaves that wait to the system).
  transfer_watch(const http_limits& limits, clock::time_point start,
                 bool silence_before_reply = true);

  // The first byte of the reply arrived: the low-speed windows start here.
  void reply_began(clock::time_point now);
  void received(size_t bytes, clock::time_point now);
  // How long nothing has arrived (since the start, before anything did).
  clock::duration quiet_for(clock::time_point now) const { return now - last_activity_; }
  // `http_stop::none` while the transfer may go on, else the rule it broke.
  http_stop check(clock::time_point now);

 private:
  http_limits limits_;
  bool silence_before_reply_;
  clock::time_point start_;
  clock::time_point last_activity_;
  bool reply_began_ = false;
  clock::time_point window_start_;
  uint64_t window_bytes_ = 0;
};

// Takes one Content-Length header value into `reply`: a decimal number, or a list of equal
// numbers separated by commas. False when the value is no such thing or names another length
// than one taken before: such a reply cannot be trusted to say where its body ends.
bool add_content_length(std::string_view value, http_get_reply& reply);

// A short text for traces ("too slow", ...); empty for `http_stop::none`.
const char* stop_text(http_stop why);

// One GET: HTTP/1.0, "Accept: */*", no cache ("Pragma: no-cache"), no cookies, no
// redirects. An HTTPS peer must present a certificate that chains to the system's trusted
// roots and names the host. The body of a reply outside 200..299 is not read.
//
// A 2xx reply is refused (`http_stop::malformed`) when its lengths disagree or when it names
// a transfer coding: an HTTP/1.0 request may not be answered with a chunked body, and the
// Windows functions take chunks apart without telling a body cut short from a whole one.
// Without a length the body is whole only when the server closed the connection cleanly.
http_get_reply http_get(const http_get_request& request);

// scheme://host, with the port only when it is not the scheme's own (for traces).
std::string url_origin(const url_parts& parts);

// The request target a GET for `parts` sends: the path as it is, with the bytes that cannot
// stand in a request line (blanks, controls, bytes above 0x7E) percent-encoded.
std::string request_target(const url_parts& parts);

}  // namespace platform
