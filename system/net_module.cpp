/*
 * Implements the js.net methods on top of the request and downloader types. Synchronous methods
 * retry DownloadFile, DownloadBuffer or TransferToBuffer on the calling thread and return a path
 * or a byte stream. The asynchronous methods build a request, queue it with the CECHttpDownloader
 * singleton, and return its id. Completion reaches on_file_complete or on_buffer_complete through
 * the shared sink_. The destructor detaches the sink, so tasks that outlive the object call
 * nothing. call_back then calls the named script function with five arguments through the engine.
 */
#include "system/net_module.h"

#include <cstdio>
#include <memory>

#include "modules/arguments.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/file_ops.h"
#include "platform/special_folders.h"
#include "values/iscript.h"
#include "values/variant.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

enum : int32_t {
  kDownload = 1,
  kQuery = 2,
  kGetToBuffer = 3,
  kAsynDownload = 4,
  kAsynGetToBuffer = 5,
  kAsynQuery = 6,
};

// Several names are aliases: "get" runs download, and the "asyn_" forms mirror their synchronous
// names.
constexpr method_name kMethods[] = {
    {"download", kDownload},
    {"get", kDownload},
    {"query", kQuery},
    {"get_to_buffer", kGetToBuffer},
    {"download_to_buffer", kGetToBuffer},
    {"asyn_download", kAsynDownload},
    {"asyn_get", kAsynDownload},
    {"asyn_get_to_buffer", kAsynGetToBuffer},
    {"asyn_download_to_buffer", kAsynGetToBuffer},
    {"asyn_query", kAsynQuery},
};

// With no tries argument, each synchronous fetch is attempted twice.
constexpr int kDefaultTries = 2;

std::u16string from_ansi(const char* text) {
  std::u16string wide;
  platform::narrow_to_wide(text ? text : "", platform::ansi_code_page(), wide);
  return wide;
}

std::u16string from_utf8(const std::string& text) {
  std::u16string wide;
  platform::narrow_to_wide(text, platform::kCodePageUtf8, wide);
  return wide;
}

// The tries argument: read as an integer with hexadecimal allowed, its low 32 bits the count.
// A count of 0, or one that reads as negative, makes a single try rather than four billion.
uint32_t tries_of(const char* const* args, int argc, int index) {
  if (argc <= index) return kDefaultTries;
  const uint32_t count = static_cast<uint32_t>(read_integer(argument_text(args, argc, index)));
  // For example, "0x10" gives 16 tries, and "-1" reads as 0xFFFFFFFF, which is above 0x7FFFFFFF,
  // so it gives 1.
  return count == 0 || count > 0x7FFFFFFF ? 1 : count;
}

// GetTempFileName in the temporary folder with the prefix "obj": a new empty file named "obj",
// up to four hexadecimal digits and ".tmp". Empty when none could be made.
std::string new_temporary_file() {
  const std::string folder = platform::temp_folder();
  // The search starts at the low 16 bits of the tick count and wraps around. For example, a start
  // of 0xFFFF tries objFFFF.tmp, skips 0, then tries obj1.tmp.
  unsigned start = static_cast<unsigned>(platform::tick_count()) & 0xFFFF;
  for (unsigned i = 0; i < 0x10000; ++i) {
    const unsigned unique = (start + i) & 0xFFFF;
    if (unique == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "obj%X.tmp", unique);
    const std::string path = folder + name;
    switch (platform::create_new_file(path)) {
      case platform::create_outcome::created:
        return path;
      case platform::create_outcome::exists:
        continue;
      // Any failure other than a name clash ends the search at once, since trying other names
      // would not help.
      case platform::create_outcome::failed:
        return {};
    }
  }
  return {};
}

value_ref new_stream_value(const char* bytes, size_t length) {
  auto stream = std::make_unique<varstream>();
  // An empty input or one longer than 32 bits can express gives an empty stream.
  if (bytes && length && length <= UINT32_MAX) stream->append(bytes, static_cast<uint32_t>(length));
  value_ref v = new_value();
  // The value takes ownership of the stream, so the unique_ptr releases it.
  v->set_stream(stream.release());
  return v;
}

// A string entry of a table, or nothing.
const _variant_* string_entry(varobject& table, const char* name) {
  const value_ref& holder = table.LookupNamed(name);
  return holder && holder->is_string() ? holder.get() : nullptr;
}

// The request a query table describes: its URL, header lines, time-out and POST body. The
// bad-proxy rule is applied. Nothing without a "url" entry.
std::shared_ptr<CHttpRequest> request_from_options(varobject& options) {
  if (!options.ExistNamed("url")) return nullptr;
  auto request = std::make_shared<CHttpRequest>();
  const _variant_* url = string_entry(options, "url");
  // An existing but non-string "url" entry gives an empty URL rather than no request.
  request->set_url(from_utf8(url ? to_text(options.LookupNamed("url")) : ""));
  const value_ref& headers = options.LookupNamed("headers");
  if (headers && headers->is_object()) {
    for (const table_entry& entry : headers->object_ptr()->entries())
      if (entry.value && entry.value->is_string())
        request->add_header_line(from_utf8(to_text(entry.value)));
  }
  const value_ref& timeout = options.LookupNamed("timeout");
  if (timeout && !timeout->is_empty()) {
    // A string time-out is parsed as an integer; any other value is converted directly. An empty
    // value keeps the request's default.
    const int64_t ms = timeout->is_string() ? read_int(to_text(timeout).c_str()) : timeout->to_i8();
    request->set_timeout(static_cast<long>(ms));
  }
  if (string_entry(options, "postdata")) {
    const std::string body = to_text(options.LookupNamed("postdata"));
    // Only a string "postdata" is sent, cut at its first zero byte.
    const std::string until_zero(body.c_str());  // up to the first zero byte
    request->set_post_body(until_zero.data(), until_zero.size());
  }
  apply_bad_proxy_rule(*request);
  return request;
}

}  // namespace

CObjNet::CObjNet()
    : sink_(std::make_shared<sink_type>(this, &CObjNet::on_file_complete,
                                        &CObjNet::on_buffer_complete)) {}

CObjNet::~CObjNet() {
  sink_->detach();  // tasks still running report to nobody
}

int32_t CObjNet::GetMethodId(const char* name) {
  return find_method_id(kMethods, name);
}

int CObjNet::Invoke(int32_t id, value_ref* args, int argc, value_ref& result) {
  switch (id) {
    case kQuery:
      query(args, argc, result);
      return 1;
    case kAsynQuery:
      asyn_query(args, argc);
      return 1;
    default:
      // Ids other than the two table methods fall back to the base class.
      return CObjRegsister::Invoke(id, args, argc, result);
  }
}

int CObjNet::InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) {
  switch (id) {
    case kDownload:
      download(args, argc, result);
      return 1;
    case kGetToBuffer:
      get_to_buffer(args, argc, result);
      return 1;
    case kAsynDownload:
      asyn_download(args, argc, result, true);
      return 1;
    case kAsynGetToBuffer:
      asyn_download(args, argc, result, false);
      return 1;
    default:
      return CObjRegsister::InvokeText(id, args, argc, result);
  }
}

void CObjNet::download(const char* const* args, int argc, value_ref& result) {
  // With no arguments, result is left unset. Once a URL is given, result is "" until a try
  // succeeds.
  if (argc < 1) return;
  result = text_value("");
  const std::u16string url = from_ansi(argument_text(args, argc, 0));
  if (url.empty()) return;
  std::string path;
  if (argc >= 2) {
    path = argument_text(args, argc, 1);
    // An empty path argument gives up without trying. With no path argument, a fresh temporary
    // file is used.
    if (path.empty()) return;
  } else {
    path = new_temporary_file();
  }
  // The tries count is the third argument here, but the second in get_to_buffer.
  for (uint32_t tries = tries_of(args, argc, 2); tries > 0; --tries) {
    if (DownloadFile(url, path)) {
      result = text_value(path.c_str());
      return;
    }
  }
}

void CObjNet::get_to_buffer(const char* const* args, int argc, value_ref& result) {
  // Result is an empty stream from the start, so every failure still returns a stream.
  result = new_stream_value(nullptr, 0);
  if (argc < 1) return;
  const std::u16string url = from_ansi(argument_text(args, argc, 0));
  if (url.empty()) return;
  // The third argument is the user agent, and an absent one becomes empty text.
  const std::u16string agent = from_ansi(argument_text(args, argc, 2));
  for (uint32_t tries = tries_of(args, argc, 1); tries > 0; --tries) {
    std::string body;
    // An empty body counts as a failed try, so it is retried.
    if (DownloadBuffer(url, agent, body) && !body.empty()) {
      result = new_stream_value(body.data(), body.size());
      return;
    }
  }
}

void CObjNet::query(value_ref* args, int argc, value_ref& result) {
  // Any argument count other than one leaves result unset.
  if (argc != 1) return;
  result = new_stream_value(nullptr, 0);
  if (!args[0] || !args[0]->is_object()) return;
  const std::shared_ptr<CHttpRequest> request = request_from_options(*args[0]->object_ptr());
  if (!request) return;
  std::string body;
  // A transfer that fails or returns an empty body leaves the empty stream.
  if (TransferToBuffer(*request, &body, nullptr, nullptr, nullptr) && !body.empty())
    result = new_stream_value(body.data(), body.size());
}

void CObjNet::asyn_download(const char* const* args, int argc, value_ref& result, bool to_file) {
  if (argc < 1) return;
  // The id stays 0 when the URL is empty, so 0 means nothing was queued.
  result = ui8_value(0);  // until a task is queued
  const std::u16string url = from_ansi(argument_text(args, argc, 0));
  if (url.empty()) return;
  const std::string callback = argument_text(args, argc, 1);
  std::string path;
  if (to_file) {
    // Without a third argument, a temporary file is created now, before queuing.
    path = argc >= 3 ? argument_text(args, argc, 2) : new_temporary_file();
  }
  auto request = std::make_shared<CHttpRequest>();
  request->set_url(url);
  // The bad-proxy rule is applied here as well as in query requests.
  apply_bad_proxy_rule(*request);
  CECHttpDownloader& downloader = CECHttpDownloader::Instance();
  const uint32_t id = to_file ? downloader.AddFileTask(sink_, path, callback, nullptr, request)
                              : downloader.AddBufferTask(sink_, callback, nullptr, request);
  result = ui8_value(id);
}

void CObjNet::asyn_query(value_ref* args, int argc) {
  if (argc != 1 || !args[0] || !args[0]->is_object()) return;
  varobject& options = *args[0]->object_ptr();
  // A table without a "url" entry queues nothing.
  const std::shared_ptr<CHttpRequest> request = request_from_options(options);
  if (!request) return;
  // A missing or non-string "callback" queues the task with an empty name, so no function is
  // called when it ends.
  const std::string callback =
      string_entry(options, "callback") ? to_text(options.LookupNamed("callback")) : "";
  CECHttpDownloader::Instance().AddBufferTask(sink_, callback, nullptr, request);
}

void CObjNet::on_file_complete(CObjNet& self, uint32_t id, int success, CHttpRequest* request,
                               CHttpResponse* response, const std::string& path,
                               const std::string& callback) {
  self.call_back(callback, text_value(path.c_str()), success, request, response, id);
}

void CObjNet::on_buffer_complete(CObjNet& self, uint32_t id, int success, CHttpRequest* request,
                                 CHttpResponse* response, const char* body, size_t length,
                                 const std::string& callback) {
  // A failed transfer still calls back, but with an empty stream.
  self.call_back(callback, new_stream_value(success ? body : nullptr, length), success, request,
                 response, id);
}

void CObjNet::call_back(const std::string& callback, value_ref second, int success,
                        CHttpRequest* request, CHttpResponse* response, uint32_t id) {
  // With no callback name or no engine, the result is dropped.
  if (callback.empty() || !engine()) return;
  value_ref args[5] = {
      i8_value(success ? 1 : 0),
      std::move(second),
      response ? ui8_value(static_cast<uint32_t>(response->status_code())) : i8_value(0),
      ui8_value(id),
      text_value(request ? platform::utf8_to_ansi(request->curl()->effective_url_utf8()).c_str()
                         : ""),
  };
  value_ref name = raw_text_value(callback.c_str());
  value_ref ignored = new_value();
  // The function's return value is not used.
  engine()->CallFunction(name, args, 5, ignored, nullptr, 0);
}

}  // namespace os
