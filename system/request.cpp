/*
 * Runs HTTP transfers through one libcurl easy handle per request, held by CEasyCurl. CHttpRequest
 * and the CHttpResponse it yields share that object through shared_ptr, so the response keeps the
 * handle alive after the request is gone. A request is configured first (URL, headers, proxy, POST
 * body). perform then installs the callbacks and fixed options and runs the transfer once, and
 * body and header bytes pass through the static on_* trampolines into take_body and take_header,
 * which enforce the size limits. TransferToBuffer and TransferToFile wrap perform and build the
 * response.
 */
#include "system/request.h"

#include "platform/codepage.h"
#include "platform/file_ops.h"
#include "system/diag_log.h"
#include "system/proxy.h"

namespace os {
namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr long kTimeoutMs = 60000;
constexpr long kMaxRedirects = 30;

std::string utf8_of(const std::u16string& wide) {
  std::string out;
  platform::wide_to_narrow(wide, platform::kCodePageUtf8, out);
  return out;
}

}  // namespace

CEasyCurl::CEasyCurl(const platform::curl_easy_api* api) : api_(api) {
  // Without an api, or when easy_init fails, handle_ stays null and every setopt answers
  // CURLE_FAILED_INIT. The deleter captures the cleanup pointer by value.
  if (!api_) return;
  if (CURL* handle = api_->easy_init()) {
    const auto cleanup = api_->easy_cleanup;
    handle_.reset(handle, [cleanup](CURL* h) { cleanup(h); });
    setopt(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    setopt(CURLOPT_TIMEOUT_MS, kTimeoutMs);
  }
}

CEasyCurl::~CEasyCurl() {
  handle_.reset();  // before the header list and the POST copy it points at
  if (headers_) api_->slist_free_all(headers_);
}

int CEasyCurl::append_header(const std::string& line) {
  if (!api_) return CURLE_FAILED_INIT;
  // libcurl returns the new list head, or null on failure with the old list unchanged, so headers_
  // stays valid and owned either way.
  curl_slist* grown = api_->slist_append(headers_, line.c_str());
  if (!grown) return CURLE_OUT_OF_MEMORY;
  headers_ = grown;
  return CURLE_OK;
}

// The bytes are copied into post_ because CURLOPT_POSTFIELDS only stores the pointer, which is why
// post_ must outlive the handle. Giving the size explicitly lets the body hold zero bytes.
int CEasyCurl::set_post_body(const char* bytes, size_t length) {
  if (!bytes || !length) return -1;
  if (int code = setopt(CURLOPT_POST, 1L)) return code;
  post_.assign(bytes, length);
  if (int code = setopt(CURLOPT_POSTFIELDS, post_.data())) return code;
  return setopt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_.size()));
}

size_t CEasyCurl::take_body(const char* data, size_t n) {
  // The limit is an explicit body_limit_, else kMaxFileBody into a file or kMaxMemoryBody into
  // memory.
  const uint64_t limit =
      body_limit_ ? body_limit_ : (file_.is_open() ? kMaxFileBody : kMaxMemoryBody);
  // Counted after decoding: a small compressed body cannot grow past the limit.
  if (body_size_ > limit || n > limit - body_size_) return 0;
  body_size_ += n;
  if (file_.is_open()) return file_.write(data, n) ? n : 0;
  body_bytes_.append(data, n);
  return n;
}

size_t CEasyCurl::take_header(const char* data, size_t n) {
  // header_bytes_ never exceeds kMaxHeaderBytes, so the subtraction cannot wrap. A chunk that
  // would pass the limit ends the transfer.
  if (n > kMaxHeaderBytes - header_bytes_.size()) return 0;
  header_bytes_.append(data, n);
  return n;
}

size_t CEasyCurl::on_body(char* data, size_t size, size_t count, void* self) {
  // size*count is the chunk length, and self is the this pointer that perform registers as
  // WRITEDATA or HEADERDATA.
  return static_cast<CEasyCurl*>(self)->take_body(data, size * count);
}

size_t CEasyCurl::on_header(char* data, size_t size, size_t count, void* self) {
  return static_cast<CEasyCurl*>(self)->take_header(data, size * count);
}

int CEasyCurl::on_progress(void* self, curl_off_t total, curl_off_t received, curl_off_t,
                           curl_off_t) {
  auto* curl = static_cast<CEasyCurl*>(self);
  // Negative counts are clamped to 0 before the unsigned store. The atomics let another thread
  // read total() and received() during the transfer.
  curl->total_.store(static_cast<uint64_t>(total < 0 ? 0 : total));
  curl->received_.store(static_cast<uint64_t>(received < 0 ? 0 : received));
  // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, and send counts that
  // abort as a finished transfer.
  if (curl->stop_on_data_ && received > 0) return -1;
  if (curl->progress_) curl->progress_(*curl, curl->progress_data_);
  return 0;
}

int CEasyCurl::perform(const std::string* path) {
  // A second call returns CURLE_OK and leaves whatever the first run produced.
  if (performed_) return CURLE_OK;
  if (path) {
    file_path_ = *path;
    if (!file_.create(*path)) return -1;
  }
  // closer closes the output file on every return path, option failures included, so body() can
  // reopen the file for reading afterwards.
  struct closer {
    platform::output_file& file;
    ~closer() { file.close(); }
  } close_file{file_};
  int code = CURLE_OK;
  // After the first failing option, set applies nothing more, and code carries that error out
  // before any transfer runs.
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = setopt(option, value);
  };
  set(CURLOPT_WRITEFUNCTION, &CEasyCurl::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_HEADERFUNCTION, &CEasyCurl::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &CEasyCurl::on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
  set(CURLOPT_HTTPHEADER, headers_);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Only web addresses, also behind a redirect; no signals from worker threads.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (code != CURLE_OK) return code;
  // Marked before the run, so a failed transfer is not repeated by another perform.
  performed_ = true;
  code = api_->easy_perform(handle_.get());
  // A body cut short (CURLE_PARTIAL_FILE) is a failure like any other: what arrived is not the
  // whole installer or reply.
  if (code != CURLE_OK) CxLogger::instance().write("EasyCurl", "Curl_easy_perform return %d", code);
  return code;
}

long CEasyCurl::status_code() const {
  long status = 0;
  // libcurl reports 0 here when no response status was received.
  if (!handle_ || api_->easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
    return -1;
  return status;
}

std::string CEasyCurl::effective_url_utf8() const {
  char* url = nullptr;
  if (!handle_ || api_->easy_getinfo(handle_.get(), CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
      !url)
    return {};
  return url;
}

const std::string& CEasyCurl::body() {
  // A memory transfer returns its buffer directly. A file transfer is read back once into
  // body_copy_, and only when its size is from 1 byte up to kMaxMemoryBody, so a larger download
  // reads as empty.
  if (file_path_.empty()) return body_bytes_;
  if (!body_copied_) {
    body_copied_ = true;
    platform::read_only_file file;
    if (file.open(file_path_) && file.size() > 0 && file.size() <= kMaxMemoryBody) {
      body_copy_.resize(static_cast<size_t>(file.size()));
      // A failed read leaves body_copy_ empty rather than partly filled. Since body_copied_ is
      // already set, the read is not retried.
      if (!file.read_at(0, body_copy_.data(), body_copy_.size())) body_copy_.clear();
    }
  }
  return body_copy_;
}

namespace EasyCurl {

std::u16string CHttpResponse::effective_url() const {
  std::u16string wide;
  platform::narrow_to_wide(curl_->effective_url_utf8(), platform::kCodePageUtf8, wide);
  return wide;
}

int CHttpRequest::set_url(const std::u16string& url) {
  // libcurl copies string options, so the temporary UTF-8 text may die after the call.
  return curl_->setopt(CURLOPT_URL, utf8_of(url).c_str());
}

int CHttpRequest::add_header_line(const std::u16string& line) {
  return curl_->append_header(utf8_of(line));
}

int CHttpRequest::add_header(const std::u16string& name, const std::u16string& value) {
  // Joined with no blank, e.g. User-Agent and abc give User-Agent:abc.
  return curl_->append_header(utf8_of(name) + ":" + utf8_of(value));
}

int CHttpRequest::set_timeout(long milliseconds) {
  return curl_->setopt(CURLOPT_TIMEOUT_MS, milliseconds);
}

int CHttpRequest::set_proxy(const std::u16string& proxy) {
  if (proxy.empty()) {
    // An empty proxy name is libcurl's "no proxy at all", the environment's included.
    return curl_->setopt(CURLOPT_PROXY, "");
  }
  // Resets CURLOPT_NOPROXY to libcurl's default before the named proxy is set.
  if (int code = curl_->setopt(CURLOPT_NOPROXY, static_cast<const char*>(nullptr))) return code;
  return curl_->setopt(CURLOPT_PROXY, utf8_of(proxy).c_str());
}

}  // namespace EasyCurl

namespace {

// Runs the request; a finished transfer, or one its progress relay stopped, has a response.
bool send(CHttpRequest& request, const std::string* path,
          std::shared_ptr<CHttpResponse>& response) {
  const int code = request.curl()->perform(path);
  // Any other error, including a write refused at a size limit, gives false and no response.
  if (code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK) return false;
  response = std::make_shared<CHttpResponse>(request.curl());
  return true;
}

}  // namespace

bool TransferToBuffer(CHttpRequest& request, std::string* out, transfer_progress progress,
                      void* data, std::shared_ptr<CHttpResponse>* response) {
  CEasyCurl& curl = *request.curl();
  curl.set_progress(progress, data);
  // With no buffer, the transfer is cut at the first body byte, and that abort still succeeds in
  // send.
  if (!out) curl.stop_when_data_arrives();
  std::shared_ptr<CHttpResponse> made;
  if (!send(request, nullptr, made)) return false;
  if (response) *response = made;
  if (!request.has_handle()) return false;
  if (out) {
    const std::string& body = made->body();
    // An empty body fails here even though the response was already handed out.
    if (body.empty()) return false;
    *out = body;
  }
  return true;
}

bool TransferToFile(CHttpRequest& request, const std::string& path, transfer_progress progress,
                    void* data, std::shared_ptr<CHttpResponse>* response) {
  request.curl()->set_progress(progress, data);
  std::shared_ptr<CHttpResponse> made;
  if (!send(request, &path, made)) return false;
  if (response) *response = made;
  return made && request.has_handle();
}

void apply_bad_proxy_rule(CHttpRequest& request) {
  // Any nonzero IsBadProxy answer turns every proxy off for this request.
  if (IsBadProxy()) request.set_proxy(u"");
}

bool DownloadFile(const std::u16string& url, const std::string& path) {
  CHttpRequest request;
  request.set_url(url);
  apply_bad_proxy_rule(request);
  // With no callback and no response, the result only says whether the transfer ran, whatever the
  // HTTP status.
  return TransferToFile(request, path, nullptr, nullptr, nullptr);
}

bool DownloadBuffer(const std::u16string& url, const std::u16string& agent, std::string& out) {
  CHttpRequest request;
  request.set_url(url);
  apply_bad_proxy_rule(request);
  request.add_header(u"User-Agent", agent);
  return TransferToBuffer(request, &out, nullptr, nullptr, nullptr);
}

}  // namespace os
