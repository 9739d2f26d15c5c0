// The loopback server the js.net script cases talk to; a case writes @NET@ where its origin
// ("http://127.0.0.1:PORT") goes. Its paths:
//   /text/WORD    200 with the body WORD
//   /status/N     status N with the body "status N"
//   /empty        200 with an empty body
//   /redirect     302 to /text/moved
//   /echo         200 with "METHOD|BODY|X-HEADERS" (the X- header lines joined by ',')
//   /agent        200 with the User-Agent line as it was sent
//   /broken       announces 100 bytes, sends 3 and closes the connection
//   /slow         a 100-byte body, one byte every 50 ms
#pragma once

#include <memory>
#include <string>

#include "support/http_server.h"

namespace setlet_test {

inline http_reply_plan net_case_reply(const http_request_seen& seen) {
  const std::string target = seen.target();
  const auto starts = [&](const char* prefix) { return target.rfind(prefix, 0) == 0; };
  if (starts("/text/")) return http_test_server::reply(200, target.substr(6));
  if (starts("/status/")) {
    const int status = std::atoi(target.c_str() + 8);
    return http_test_server::reply(status, "status " + std::to_string(status));
  }
  if (target == "/empty") return http_test_server::reply(200, "");
  if (target == "/redirect") return http_test_server::reply(302, "", "Location: /text/moved\r\n");
  if (target == "/echo") {
    std::string headers;
    for (size_t at = 0; (at = seen.head.find("\r\nX-", at)) != std::string::npos; at += 2) {
      const size_t end = seen.head.find("\r\n", at + 2);
      headers += (headers.empty() ? "" : ",") + seen.head.substr(at + 2, end - at - 2);
    }
    const std::string method = seen.request_line().substr(0, seen.request_line().find(' '));
    return http_test_server::reply(200, method + "|" + seen.body + "|" + headers);
  }
  if (target == "/agent") {
    const size_t at = seen.head.find("\r\nUser-Agent:");
    const size_t end = at == std::string::npos ? at : seen.head.find("\r\n", at + 2);
    return http_test_server::reply(
        200, at == std::string::npos ? "none" : seen.head.substr(at + 2, end - at - 2));
  }
  if (target == "/broken") {
    return http_reply_plan("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  }
  if (target == "/slow") return trickled_reply(std::string(100, 's'), 50);
  return http_test_server::reply(404, "no such path");
}

// The server, started on first use and kept for the test program's life.
inline const std::string& net_case_origin() {
  static const std::unique_ptr<http_test_server> server =
      std::make_unique<http_test_server>(net_case_reply);
  static const std::string origin = server->origin();
  return origin;
}

}  // namespace setlet_test
