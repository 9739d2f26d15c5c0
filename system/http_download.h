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

// The largest body a transfer accepts: a 32-bit program could not hold much more anyway.
inline constexpr size_t kMaxDownloadBody = 256u << 20;

// The URL a transfer fetches: used as it is when it starts with "http://" or "https://"
// (compared case-sensitively, and longer than the prefix), else with "http://" in front.
std::u16string prefixed_url(const std::u16string& url);

template <class Callback>
class CHttpDownImpl {
 public:
  CHttpDownImpl() = default;
  virtual ~CHttpDownImpl() = default;
  CHttpDownImpl(const CHttpDownImpl&) = delete;
  CHttpDownImpl& operator=(const CHttpDownImpl&) = delete;

  // Fetches `url` with a GET and hands back the body in `*buffer` (allocated with new[],
  // owned by the caller also when the result is false) and its length in `*length`. True
  // when the whole body arrived: every byte of an announced length, or anything at all of a
  // body without one.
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
    request.timeout_ms = m_timeoutMs;
    request.body = std::string_view(body ? body : "", body ? body_length : 0);
    request.max_body = kMaxDownloadBody;
    m_callback.OnStatusText(kStatusRequesting);
    platform::http_get_reply reply = platform::http_get(request);
    if (!reply.sent) return false;
    if (reply.status < 200 || reply.status > 299) {
      m_callback.OnStatusText(kStatusNotFound);
      return false;
    }
    m_callback.OnStatusText(kStatusReadingSize);
    m_callback.OnTotalSize(reply.has_length ? static_cast<int64_t>(reply.length) : -1);
    if (reply.has_length && reply.length > kMaxDownloadBody) return false;
    const size_t capacity = reply.has_length ? static_cast<size_t>(reply.length)
                                             : std::max<size_t>(reply.body.size(), 2 * m_chunkSize);
    const size_t received = std::min(reply.body.size(), capacity);
    if (buffer) {
      *buffer = new (std::nothrow) char[capacity > 0 ? capacity : 1]();
      if (!*buffer) return false;
      reply.body.copy(*buffer, received);
    }
    if (length) *length = static_cast<uint32_t>(received);
    if (reply.has_length) return received == reply.length;
    return received > 0;
  }

  Callback m_callback;
  uint32_t m_chunkSize = 10240;
  std::u16string m_userAgent =
      u"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0; Setletkit)";
  uint32_t m_timeoutMs = 30000;
};

}  // namespace os
