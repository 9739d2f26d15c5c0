// js.net: fetches URLs into files or byte streams, synchronously or in the background. A
// background transfer returns its task id at once; the script function named for it is called
// with (success, path or stream, status, id, url) when it ends, on the thread that first used
// the downloader and only while that thread dispatches window messages.
#pragma once

#include <memory>
#include <string>

#include "system/downloader.h"
#include "values/host_module.h"

namespace os {

class CObjNet final : public CObjRegsister {
 public:
  CObjNet();
  ~CObjNet() override;

  int32_t GetMethodId(const char* name) override;
  // query and asyn_query, which take a table.
  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override;
  // The methods that take texts.
  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override;

 private:
  using sink_type = download_event_sink<CObjNet>;

  void download(const char* const* args, int argc, value_ref& result);
  void get_to_buffer(const char* const* args, int argc, value_ref& result);
  void query(value_ref* args, int argc, value_ref& result);
  void asyn_download(const char* const* args, int argc, value_ref& result, bool to_file);
  void asyn_query(value_ref* args, int argc);

  static void on_file_complete(CObjNet& self, uint32_t id, int success, CHttpRequest* request,
                               CHttpResponse* response, const std::string& path,
                               const std::string& callback);
  static void on_buffer_complete(CObjNet& self, uint32_t id, int success, CHttpRequest* request,
                                 CHttpResponse* response, const char* body, size_t length,
                                 const std::string& callback);
  void call_back(const std::string& callback, value_ref second, int success, CHttpRequest* request,
                 CHttpResponse* response, uint32_t id);

  std::shared_ptr<sink_type> sink_;
};

}  // namespace os
