// The HTTP request layer under js.net and the asynchronous downloader: a request built on
// the libcurl easy interface, run once into memory or into a file, and the response it leaves
// (status, the URL after redirects, the body).
//
// Every request connects within 30 s and ends within 60 s unless its time-out is changed,
// follows redirects (HTTP and HTTPS only), verifies HTTPS peers and accepts compressed
// replies. A body is bounded after decoding: a memory body by kMaxMemoryBody, a file by
// kMaxFileBody. The HTTP status never decides success: a 404 page is a body like any other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/curl_easy.h"
#include "platform/output_file.h"

namespace os {

class CEasyCurl;

// Told of every progress report of a transfer; `curl` carries the counts.
using transfer_progress = void (*)(const CEasyCurl& curl, void* data);

// The longest body a transfer keeps in memory (a 32-bit process copies it twice more on its
// way to a script), and the largest file it writes.
inline constexpr uint64_t kMaxMemoryBody = 64ull << 20;
inline constexpr uint64_t kMaxFileBody = 4ull << 30;
// Response headers kept, in all: far beyond any real reply's.
inline constexpr size_t kMaxHeaderBytes = 1u << 20;

// One transfer's libcurl state, shared by its request and its response.
class CEasyCurl {
 public:
  CEasyCurl() : CEasyCurl(platform::curl_easy()) {}
  // On the library `api` (null: none, as when it could not be bound).
  explicit CEasyCurl(const platform::curl_easy_api* api);
  ~CEasyCurl();
  CEasyCurl(const CEasyCurl&) = delete;
  CEasyCurl& operator=(const CEasyCurl&) = delete;

  bool has_handle() const { return handle_ != nullptr; }
  // curl_easy_setopt on the handle; CURLE_FAILED_INIT without one.
  template <class Value>
  int setopt(CURLoption option, Value value) {
    return handle_ ? api_->easy_setopt(handle_.get(), option, value) : CURLE_FAILED_INIT;
  }
  int append_header(const std::string& line);
  int set_post_body(const char* bytes, size_t length);

  // Runs the transfer once, into `path` when one is given (the file is created, replacing
  // one that is there; -1 when it cannot be). A second call does nothing and answers 0.
  int perform(const std::string* path);

  // The last progress report's counts (libcurl's download figures).
  uint64_t total() const { return total_.load(); }
  uint64_t received() const { return received_.load(); }
  void set_progress(transfer_progress callback, void* data) {
    progress_ = callback;
    progress_data_ = data;
  }
  void stop_when_data_arrives() { stop_on_data_ = true; }
  void set_body_limit(uint64_t limit) { body_limit_ = limit; }

  // What the transfer hands over: header bytes and body bytes (after decoding). Each answers
  // the count it took, or 0 to end the transfer (past a limit, or a file write that failed).
  size_t take_header(const char* data, size_t n);
  size_t take_body(const char* data, size_t n);
  // The body bytes taken so far.
  uint64_t body_size() const { return body_size_; }

  long status_code() const;                // -1 when it cannot be had
  std::string effective_url_utf8() const;  // empty when it cannot be had
  const std::string& header_bytes() const { return header_bytes_; }
  // The body: the memory buffer, or the file read back whole. Empty when there is none.
  const std::string& body();

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t);

  const platform::curl_easy_api* api_;
  std::shared_ptr<CURL> handle_;
  std::string post_;
  curl_slist* headers_ = nullptr;
  std::string header_bytes_;
  std::string body_bytes_;
  platform::output_file file_;
  std::string file_path_;
  std::string body_copy_;
  bool body_copied_ = false;
  uint64_t body_size_ = 0;
  uint64_t body_limit_ = 0;  // 0: the default of the transfer's kind
  transfer_progress progress_ = nullptr;
  void* progress_data_ = nullptr;
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> received_{0};
  bool performed_ = false;
  bool stop_on_data_ = false;
};

namespace EasyCurl {

class CHttpResponse {
 public:
  explicit CHttpResponse(std::shared_ptr<CEasyCurl> curl) : curl_(std::move(curl)) {}
  long status_code() const { return curl_->status_code(); }
  std::u16string effective_url() const;
  std::string effective_url_utf8() const { return curl_->effective_url_utf8(); }
  const std::string& body() { return curl_->body(); }

 private:
  std::shared_ptr<CEasyCurl> curl_;
};

class CHttpRequest {
 public:
  // A new easy handle with the default time-outs (none when the library is missing).
  CHttpRequest() : curl_(std::make_shared<CEasyCurl>()) {}
  explicit CHttpRequest(const platform::curl_easy_api* api)
      : curl_(std::make_shared<CEasyCurl>(api)) {}

  bool has_handle() const { return curl_->has_handle(); }
  int set_url(const std::u16string& url);
  // The line as it is given.
  int add_header_line(const std::u16string& line);
  // "name:value", with no blank after the colon.
  int add_header(const std::u16string& name, const std::u16string& value);
  int set_timeout(long milliseconds);
  // A POST of a private copy of the bytes; -1 when there are none.
  int set_post_body(const char* bytes, size_t length) {
    return curl_->set_post_body(bytes, length);
  }
  // A proxy for this request, or with an empty text none at all.
  int set_proxy(const std::u16string& proxy);

  const std::shared_ptr<CEasyCurl>& curl() const { return curl_; }

 private:
  std::shared_ptr<CEasyCurl> curl_;
};

}  // namespace EasyCurl

using EasyCurl::CHttpRequest;
using EasyCurl::CHttpResponse;

// Runs the request into memory. With `out` it succeeds when the body is not empty and copies it
// there; without, the transfer stops as soon as body bytes arrive. The response is handed out
// whenever the transfer ran, whatever its status.
bool TransferToBuffer(CHttpRequest& request, std::string* out, transfer_progress progress,
                      void* data, std::shared_ptr<CHttpResponse>* response);
// Runs the request into the file `path` (Windows form); succeeds whatever the body's length.
// A file that was created stays when the transfer fails.
bool TransferToFile(CHttpRequest& request, const std::string& path, transfer_progress progress,
                    void* data, std::shared_ptr<CHttpResponse>* response);

// The bad-proxy rule: a proxy marked bad is not used.
void apply_bad_proxy_rule(CHttpRequest& request);

bool DownloadFile(const std::u16string& url, const std::string& path);
bool DownloadBuffer(const std::u16string& url, const std::u16string& agent, std::string& out);

}  // namespace os
