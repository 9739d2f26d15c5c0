// The blocking GET through the Windows Internet functions (WinINet).
#include <windows.h>
#include <wininet.h>

#include <cstdlib>

#include "platform/debug_output.h"
#include "platform/internet.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::wide_from_utf8;

// Reload from the network, no cache write, the cache when the network fails, pragma
// no-cache; never a redirect or a cookie, so that a reply is the server's own.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_NO_UI;
constexpr DWORD kReadPiece = 10240;

struct internet_handle {
  HINTERNET h = nullptr;
  explicit internet_handle(HINTERNET handle) : h(handle) {}
  internet_handle(const internet_handle&) = delete;
  internet_handle& operator=(const internet_handle&) = delete;
  ~internet_handle() {
    if (h) InternetCloseHandle(h);
  }
};

void set_timeout(HINTERNET session, DWORD option, DWORD ms) {
  InternetSetOptionW(session, option, &ms, sizeof ms);
}

// A reply header as text; empty when the reply has none.
std::string header_text(HINTERNET request, DWORD query) {
  wchar_t buffer[64] = {};
  DWORD size = sizeof buffer;
  if (!HttpQueryInfoW(request, query, buffer, &size, nullptr)) return {};
  return win32::utf8_from_wide(std::wstring(buffer, size / sizeof(wchar_t)));
}

// Reads the body of a 2xx reply into `reply`; false when the body broke off or grew past the
// limit.
bool read_body(HINTERNET request, const http_get_request& r, http_get_reply& reply) {
  char piece[kReadPiece];
  for (;;) {
    DWORD n = 0;
    if (!InternetReadFile(request, piece, sizeof piece, &n)) return false;
    if (n == 0) return true;
    if (r.max_body && (reply.body.size() + n > r.max_body)) {
      reply.body.clear();
      return false;
    }
    reply.body.append(piece, n);
  }
}

std::string outcome_text(const http_get_reply& reply, DWORD error) {
  if (!reply.sent) return "no reply: error " + std::to_string(error);
  return std::to_string(reply.status) + ", " + std::to_string(reply.body.size()) + " bytes" +
         (reply.complete ? "" : ", incomplete");
}

}  // namespace

http_get_reply http_get(const http_get_request& request) {
  http_get_reply reply;
  if (request.url.scheme == url_scheme::unknown || request.url.host.empty()) return reply;
  const bool secure = request.url.scheme == url_scheme::https;
  const std::string target = request_target(request.url);
  DWORD error = 0;
  {
    internet_handle session(InternetOpenW(wide_from_utf8(request.user_agent).c_str(),
                                          INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session.h) return reply;
    set_timeout(session.h, INTERNET_OPTION_CONNECT_TIMEOUT, request.timeout_ms);
    set_timeout(session.h, INTERNET_OPTION_DATA_SEND_TIMEOUT, request.timeout_ms);
    set_timeout(session.h, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, request.timeout_ms);
    internet_handle connection(InternetConnectW(session.h, wide_from_utf8(request.url.host).c_str(),
                                                static_cast<INTERNET_PORT>(request.url.port),
                                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection.h) return reply;
    const wchar_t* accept[] = {L"*/*", nullptr};
    internet_handle handle(
        HttpOpenRequestW(connection.h, L"GET", wide_from_utf8(target).c_str(), L"HTTP/1.0", nullptr,
                         accept, kRequestFlags | (secure ? INTERNET_FLAG_SECURE : 0), 0));
    if (!handle.h) return reply;
    // The peer's certificate is checked as the system checks it; a failed check fails the
    // request.
    if (HttpSendRequestW(handle.h, nullptr, 0, const_cast<char*>(request.body.data()),
                         static_cast<DWORD>(request.body.size()))) {
      DWORD status = 0, size = sizeof status;
      if (HttpQueryInfoW(handle.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                         nullptr)) {
        reply.sent = true;
        reply.status = static_cast<int>(status);
        const std::string length = header_text(handle.h, HTTP_QUERY_CONTENT_LENGTH);
        if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos) {
          reply.has_length = true;
          reply.length = std::strtoull(length.c_str(), nullptr, 10);
        }
        // The body of a failure is not read, nor one announced longer than the limit.
        const bool too_long =
            request.max_body && reply.has_length && reply.length > request.max_body;
        if (reply.status >= 200 && reply.status <= 299 && !too_long) {
          const bool whole = read_body(handle.h, request, reply);
          reply.complete = whole && (!reply.has_length || reply.body.size() == reply.length);
        }
      }
    } else {
      error = GetLastError();
    }
  }
  if (action_trace_enabled())
    trace_action("GET " + url_origin(request.url) + target + " -> " + outcome_text(reply, error));
  return reply;
}

}  // namespace platform
