// js.httplog: fires a GET request whose reply is thrown away (the shipped script reports its
// status codes this way). The driver's module factory adds it to the engine.
#pragma once

#include "platform/internet.h"
#include "values/host_module.h"

namespace os {

class CHttpLog final : public CObjRegsister {
 public:
  CHttpLog();
  // Tests pass shorter limits than a report's own.
  explicit CHttpLog(const platform::http_limits& limits) : limits_(limits) {}

  int32_t GetMethodId(const char* name) override;
  // "get" with a UTF-8 URL: blocks until the reply was read or the transfer failed. Stores
  // no result and reports nothing.
  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override;

 private:
  platform::http_limits limits_;
};

}  // namespace os
