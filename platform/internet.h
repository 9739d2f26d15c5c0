// The blocking HTTP GET the program makes through the Windows Internet functions: URL
// canonicalisation and splitting as InternetCanonicalizeUrl and InternetCrackUrl do them, and
// one GET request whose reply is read whole. On Windows this is WinINet; elsewhere libcurl
// speaks the same request on the wire.
#pragma once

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

struct http_get_request {
  url_parts url;
  std::string user_agent;
  unsigned timeout_ms = 30000;  // connect, and no data sent or received for this long
  std::string_view body;        // sent with the request unchanged
  size_t max_body = 0;          // replies longer than this are refused (0: no limit)
};

struct http_get_reply {
  bool sent = false;  // the request went out and a status line came back
  int status = 0;
  bool has_length = false;  // the reply carries a Content-Length
  uint64_t length = 0;
  std::string body;       // what arrived of a 2xx reply's body
  bool complete = false;  // the body ended as the reply said it would
};

// One GET: HTTP/1.0, "Accept: */*", no cache ("Pragma: no-cache"), no cookies, no
// redirects. An HTTPS peer must present a certificate that chains to the system's trusted
// roots and names the host. The body of a reply outside 200..299 is not read.
http_get_reply http_get(const http_get_request& request);

// scheme://host, with the port only when it is not the scheme's own (for traces).
std::string url_origin(const url_parts& parts);

// The request target a GET for `parts` sends: the path as it is, with the bytes that cannot
// stand in a request line (blanks, controls, bytes above 0x7E) percent-encoded.
std::string request_target(const url_parts& parts);

}  // namespace platform
