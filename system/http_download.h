// The program's small blocking HTTP client: one GET whose whole reply body is handed back in
// a buffer the caller owns. The driver fetches the software description with it and the
// httplog module fires its reports through it.
//
// A transfer reports its progress to a callback object: a status text at each step, the
// announced body length (-1 when the reply has none), and its end with the success flag.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/internet.h"

namespace os {

// What a transfer tells whoever watches it.
class IDownCallBack {
 public:
  virtual void OnStatusText(const std::u16string& text) = 0;
  virtual void OnTotalSize(int64_t size) = 0;
  virtual void OnComplete(int reserved, int success) = 0;

 protected:
  ~IDownCallBack() = default;
};

// The proxy is the machine's own setting; a transfer names none of its own.

// The callback the program uses: it shows nothing.
class CDownCallBackImpl final : public IDownCallBack {
 public:
  void OnStatusText(const std::u16string&) override {}
  void OnTotalSize(int64_t) override {}
  void OnComplete(int, int) override {}
  bool IsCancelled() const { return false; }
};

// The progress texts, in the order a transfer reaches them.
inline constexpr char16_t kStatusParsingUrl[] = u"正在解析url...";
inline constexpr char16_t kStatusConnecting[] = u"正在连接服务器...";
inline constexpr char16_t kStatusRequesting[] = u"已经连接服务器，请求下载文件...";
inline constexpr char16_t kStatusReadingSize[] = u"正在获取文件大小请稍候...";
inline constexpr char16_t kStatusNotFound[] = u"服务器上文件不存在或其他错误";

// The limits of the two transfers the program makes. Both keep the 30 s silence rule of the
// Windows functions (connecting, or waiting with nothing arriving) and add two rules that
// silence alone misses, a peer that keeps the line alive with a byte now and then:
// - once the reply has begun, every 20 s must bring at least 2 KiB (about 100 bytes a
//   second, a small fraction of even a poor mobile link; a reply that arrives whole within
//   the window is never judged);
// - an overall deadline.
//
// The software description: the user waits for it with nothing on the screen. 60 s is the
// silence time for connecting plus as long again for a reply of a few kilobytes, which takes
// well under a second on any working link. Its body may not pass 4 MiB: real descriptions
// are a few kilobytes of JSON, and a bound a thousand times that keeps the parsed document
// small for a 32-bit process however the server misbehaves.
inline constexpr platform::http_limits kDescriptionLimits{30000, 20000, 2048, 60000, 4u << 20};
// A statistics report: its reply is thrown away and the script waits on it, once for every
// report, so a slow statistics server may hold the script for 30 s at most each time and
// send no more than 1 MiB (an answer page of any real size).
inline constexpr platform::http_limits kReportLimits{30000, 20000, 2048, 30000, 1u << 20};

// The URL a transfer fetches: used as it is when it starts with "http://" or "https://"
// (compared case-sensitively, and longer than the prefix), else with "http://" in front.
std::u16string prefixed_url(const std::u16string& url);

template <class Callback>
class CHttpDownImpl {
 public:
  // `limits` other than the description's are for the statistics report and for tests.
  explicit CHttpDownImpl(const platform::http_limits& limits = kDescriptionLimits)
      : m_limits(limits) {}
  virtual ~CHttpDownImpl() = default;
  CHttpDownImpl(const CHttpDownImpl&) = delete;
  CHttpDownImpl& operator=(const CHttpDownImpl&) = delete;

  // Fetches `url` with a GET and hands back the body in `*buffer` (allocated with new[],
  // owned by the caller also when the result is false) and its length in `*length`. True
  // when the whole body arrived within the limits: every byte of an announced length or,
  // without one, a body the server ended by closing the connection cleanly (see
  // platform::http_get for the replies refused outright). A body announced or grown past the
  // size limit, or a reply that contradicts itself, gives no buffer.
  bool DownloadToMemory(const std::u16string* url, char** buffer, uint32_t* length,
                        const char* body, uint32_t body_length) {
    if (!url && !buffer) return false;
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    const bool success = url && Transfer(*url, buffer, length, body, body_length);
    m_callback.OnComplete(0, success ? 1 : 0);
    return success;
  }

  Callback& callback() { return m_callback; }

 private:
  bool Transfer(const std::u16string& url, char** buffer, uint32_t* length, const char* body,
                uint32_t body_length) {
    m_callback.OnStatusText(kStatusParsingUrl);
    std::string narrow, canonical;
    platform::url_parts parts;
    if (!platform::wide_to_narrow(prefixed_url(url), platform::kCodePageUtf8, narrow) ||
        !platform::canonicalize_url(narrow, canonical) || !platform::crack_url(canonical, parts) ||
        parts.scheme == platform::url_scheme::unknown)
      return false;

    m_callback.OnStatusText(kStatusConnecting);
    platform::http_get_request request;
    request.url = parts;
    platform::wide_to_narrow(m_userAgent, platform::kCodePageUtf8, request.user_agent);
    request.limits = m_limits;
    request.body = std::string_view(body ? body : "", body ? body_length : 0);
    m_callback.OnStatusText(kStatusRequesting);
    platform::http_get_reply reply = platform::http_get(request);
    if (!reply.sent) return false;
    if (reply.status < 200 || reply.status > 299) {
      m_callback.OnStatusText(kStatusNotFound);
      return false;
    }
    m_callback.OnStatusText(kStatusReadingSize);
    m_callback.OnTotalSize(reply.has_length ? static_cast<int64_t>(reply.length) : -1);
    if (reply.stopped == platform::http_stop::too_long ||
        reply.stopped == platform::http_stop::malformed ||
        (reply.has_length && reply.length > UINT32_MAX))
      return false;
    const size_t capacity = reply.has_length ? static_cast<size_t>(reply.length)
                                             : std::max<size_t>(reply.body.size(), 2 * m_chunkSize);
    const size_t received = std::min(reply.body.size(), capacity);
    if (buffer) {
      *buffer = new (std::nothrow) char[capacity > 0 ? capacity : 1]();
      if (!*buffer) return false;
      reply.body.copy(*buffer, received);
    }
    if (length) *length = static_cast<uint32_t>(received);
    return reply.complete && (reply.has_length || received > 0);
  }

  Callback m_callback;
  uint32_t m_chunkSize = 10240;
  std::u16string m_userAgent =
      u"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0; Setletkit)";
  platform::http_limits m_limits;  // silence (the connect, send and receive time-out) and more
};

}  // namespace os
