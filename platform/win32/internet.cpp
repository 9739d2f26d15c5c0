// The blocking GET through the Windows Internet functions (WinINet).
//
// The calls run on a thread of their own while the calling thread keeps the time rules. WinINet
// reads the whole reply head inside HttpSendRequest and gives no sign of bytes arriving
// meanwhile, and its receive time-out ends only silence, so a peer that trickles its reply
// could hold a blocking call for ever. When a rule is broken the caller closes the handles,
// which makes a blocked call return with an error on Windows; where the call stays blocked
// all the same (as under Wine) the caller gives up waiting, and the thread ends by itself once
// the connection does. The body is read as it arrives (the size available, then that much), so
// that the caller sees its pace.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/debug_output.h"
#include "platform/internet.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::wide_from_utf8;
using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reload from the network, no cache write, the cache when the network fails, pragma
// no-cache; never a redirect or a cookie, so that a reply is the server's own.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_NO_UI;
constexpr DWORD kReadPiece = 10240;
// How often the caller looks at the clock.
constexpr milliseconds kWatchInterval{50};
// A call counts as blocked once it has run this long; only then are its handles closed under
// it (a handle closed just before a call starts could be reused by another transfer).
constexpr milliseconds kSurelyBlocked{100};
// How long the caller waits for the calls to return after it ended the transfer.
constexpr milliseconds kGrace{500};

// One transfer, shared by the caller and the thread that makes the calls. Everything but the
// request is guarded by `mutex`.
struct exchange {
  explicit exchange(const http_get_request& r)
      : body(r.body),
        request(r),
        target(request_target(r.url)),
        watch(r.limits, steady::now(), false) {
    request.body = body;
  }

  const std::string body;
  http_get_request request;
  const std::string target;

  std::mutex mutex;
  std::condition_variable changed;
  transfer_watch watch;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET handle = nullptr;  // the request
  bool in_call = false;
  steady::time_point call_started;
  http_stop stopped = http_stop::none;  // set by the caller when a rule was broken
  bool finished = false;
  http_get_reply reply;
  DWORD error = 0;

  void close_handles() {
    for (HINTERNET* h : {&handle, &connection, &session}) {
      if (*h) InternetCloseHandle(*h);
      *h = nullptr;
    }
  }
};

using exchange_ptr = std::shared_ptr<exchange>;

// Marks a call on one of the transfer's handles: the handle, or null when the transfer was
// ended (the call is then not made).
class call_scope {
 public:
  call_scope(exchange& x, HINTERNET exchange::*slot) : x_(x) {
    std::lock_guard<std::mutex> lock(x_.mutex);
    if (x_.stopped != http_stop::none || !(x_.*slot)) return;
    handle = x_.*slot;
    x_.in_call = true;
    x_.call_started = steady::now();
  }
  ~call_scope() {
    std::lock_guard<std::mutex> lock(x_.mutex);
    x_.in_call = false;
  }
  call_scope(const call_scope&) = delete;
  call_scope& operator=(const call_scope&) = delete;

  HINTERNET handle = nullptr;

 private:
  exchange& x_;
};

// Keeps a handle just opened; false (and the handle closed) when the transfer was ended.
bool keep(exchange& x, HINTERNET opened, HINTERNET exchange::*slot) {
  if (!opened) return false;
  std::lock_guard<std::mutex> lock(x.mutex);
  if (x.stopped != http_stop::none) {
    InternetCloseHandle(opened);
    return false;
  }
  x.*slot = opened;
  return true;
}

void set_timeout(HINTERNET handle, DWORD option, DWORD ms) {
  InternetSetOptionW(handle, option, &ms, sizeof ms);
}

// Every Content-Length header of the reply into `reply`; false when they contradict each
// other or one is no length.
bool read_content_lengths(HINTERNET request, http_get_reply& reply) {
  for (DWORD index = 0;;) {
    wchar_t buffer[64] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    const DWORD asked = index;
    if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, buffer, &size, &index))
      return GetLastError() == ERROR_HTTP_HEADER_NOT_FOUND;
    const std::string value = win32::utf8_from_wide(std::wstring(buffer, size / sizeof(wchar_t)));
    if (!add_content_length(value, reply)) return false;
    if (index == asked) return true;  // no further header of the name
  }
}

// Whether the reply names a transfer coding (WinINet takes chunks apart itself and does not
// tell a chunked body cut short from a whole one).
bool has_transfer_coding(HINTERNET request) {
  wchar_t buffer[64] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  return HttpQueryInfoW(request, HTTP_QUERY_TRANSFER_ENCODING, buffer, &size, nullptr) ||
         GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// After a failed call: the system's time-out ended it when nothing had arrived for the
// silence time. (The error it reports for that differs between WinINet and its stand-ins.)
void note_failure(exchange& x) {
  const DWORD error = GetLastError();
  std::lock_guard<std::mutex> lock(x.mutex);
  x.error = error;
  const unsigned silence = x.request.limits.silence_ms;
  if (silence && x.watch.quiet_for(steady::now()) >= milliseconds(silence) - kWatchInterval)
    x.reply.stopped = http_stop::silence;
}

// Reads the body of a 2xx reply as it arrives; true when it ended cleanly.
bool read_body(exchange& x) {
  char piece[kReadPiece];
  for (;;) {
    call_scope call(x, &exchange::handle);
    if (!call.handle) return false;
    DWORD available = 0, n = 0;
    if (!InternetQueryDataAvailable(call.handle, &available, 0, 0) ||
        (available > 0 &&
         !InternetReadFile(call.handle, piece, std::min<DWORD>(available, sizeof piece), &n))) {
      note_failure(x);
      return false;
    }
    if (n == 0) return true;
    std::lock_guard<std::mutex> lock(x.mutex);
    x.watch.received(n, steady::now());
    const size_t limit = x.request.limits.max_body;
    if (limit && x.reply.body.size() + n > limit) {
      x.reply.stopped = http_stop::too_long;
      x.reply.body.clear();
      return false;
    }
    x.reply.body.append(piece, n);
  }
}

// Sends the request and reads the reply head; true when a 2xx reply's body is to be read.
bool send_request(exchange& x) {
  const http_get_request& r = x.request;
  const bool secure = r.url.scheme == url_scheme::https;
  if (!keep(x,
            InternetOpenW(wide_from_utf8(r.user_agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG,
                          nullptr, nullptr, 0),
            &exchange::session))
    return false;
  const DWORD silence = r.limits.silence_ms ? r.limits.silence_ms : INFINITE;
  {
    call_scope call(x, &exchange::session);
    if (!call.handle) return false;
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_DATA_SEND_TIMEOUT,
                         INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
      set_timeout(call.handle, option, silence);
    if (!keep(x,
              InternetConnectW(call.handle, wide_from_utf8(r.url.host).c_str(),
                               static_cast<INTERNET_PORT>(r.url.port), nullptr, nullptr,
                               INTERNET_SERVICE_HTTP, 0, 0),
              &exchange::connection))
      return false;
  }
  {
    call_scope call(x, &exchange::connection);
    if (!call.handle) return false;
    const wchar_t* accept[] = {L"*/*", nullptr};
    if (!keep(x,
              HttpOpenRequestW(call.handle, L"GET", wide_from_utf8(x.target).c_str(), L"HTTP/1.0",
                               nullptr, accept, kRequestFlags | (secure ? INTERNET_FLAG_SECURE : 0),
                               0),
              &exchange::handle))
      return false;
  }
  call_scope call(x, &exchange::handle);
  if (!call.handle) return false;
  // The data time-outs set on the session do not reach an HTTP exchange; the plain send and
  // receive time-outs of the request do.
  for (DWORD option : {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
    set_timeout(call.handle, option, silence);
  // The peer's certificate is checked as the system checks it; a failed check fails the
  // request.
  if (!HttpSendRequestW(call.handle, nullptr, 0, const_cast<char*>(r.body.data()),
                        static_cast<DWORD>(r.body.size()))) {
    note_failure(x);
    return false;
  }
  DWORD status = 0, size = sizeof status;
  if (!HttpQueryInfoW(call.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr))
    return false;
  http_get_reply head;
  head.sent = true;
  head.status = static_cast<int>(status);
  const bool success = head.status >= 200 && head.status <= 299;
  // The body of a failure is not read, nor one whose end cannot be told or is out of bounds.
  if (success && (has_transfer_coding(call.handle) || !read_content_lengths(call.handle, head)))
    head.stopped = http_stop::malformed;
  else if (success && r.limits.max_body && head.has_length && head.length > r.limits.max_body)
    head.stopped = http_stop::too_long;
  std::lock_guard<std::mutex> lock(x.mutex);
  x.watch.reply_began(steady::now());
  x.reply = head;
  return success && head.stopped == http_stop::none;
}

void run_exchange(const exchange_ptr& x) {
  const bool ended = send_request(*x) && read_body(*x);
  std::lock_guard<std::mutex> lock(x->mutex);
  http_get_reply& reply = x->reply;
  reply.complete = ended && (!reply.has_length || reply.body.size() == reply.length);
  x->close_handles();
  x->finished = true;
  x->changed.notify_all();
}

// Waits for the calls while keeping the time rules; ends the transfer when one is broken.
// True when the calls have returned.
bool await(exchange& x) {
  std::unique_lock<std::mutex> lock(x.mutex);
  while (!x.finished && x.stopped == http_stop::none) {
    x.stopped = x.watch.check(steady::now());
    if (x.stopped == http_stop::none) x.changed.wait_for(lock, kWatchInterval);
  }
  // A call in progress is made to return by closing its handles; one between calls sees the
  // transfer ended before it makes the next.
  while (!x.finished && x.in_call && steady::now() - x.call_started < kSurelyBlocked)
    x.changed.wait_for(lock, kWatchInterval);
  if (!x.finished) x.close_handles();
  return x.changed.wait_for(lock, kGrace, [&] { return x.finished; });
}

std::string outcome_text(const http_get_reply& reply, DWORD error) {
  const std::string why = stop_text(reply.stopped);
  if (!reply.sent) return "no reply: " + (why.empty() ? "error " + std::to_string(error) : why);
  std::string text = std::to_string(reply.status) + ", " + std::to_string(reply.body.size()) +
                     " bytes" + (reply.complete ? "" : ", incomplete");
  if (!why.empty()) text += " (" + why + ")";
  return text;
}

}  // namespace

http_get_reply http_get(const http_get_request& request) {
  if (request.url.scheme == url_scheme::unknown || request.url.host.empty()) return {};
  const auto x = std::make_shared<exchange>(request);
  std::thread calls(run_exchange, x);
  const bool returned = await(*x);
  http_get_reply reply;
  DWORD error = 0;
  {
    std::lock_guard<std::mutex> lock(x->mutex);
    reply = x->reply;
    error = x->error;
    if (x->stopped != http_stop::none) {
      reply.stopped = x->stopped;
      reply.complete = false;
    }
  }
  // A call that did not return when its handles were closed holds the thread until the
  // connection ends; the thread keeps the transfer's state alive until then.
  if (returned)
    calls.join();
  else
    calls.detach();
  if (action_trace_enabled())
    trace_action("GET " + url_origin(request.url) + x->target + " -> " +
                 outcome_text(reply, error));
  return reply;
}

}  // namespace platform
