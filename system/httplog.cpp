/*
 * Implements httplog's one method: the URL is rewritten by redirect_stats_url, widened from UTF-8,
 * fetched with the report limits, and the reply is dropped.
 */
#include "system/httplog.h"

#include <string>

#include "platform/codepage.h"
#include "system/endpoints.h"
#include "system/http_download.h"
#include "values/nocase_string.h"

namespace os {
namespace {

constexpr int32_t kGet = 1;

}  // namespace

CHttpLog::CHttpLog() : limits_(kReportLimits) {}

int32_t CHttpLog::GetMethodId(const char* name) {
  return name && equals_nocase(name, "get") ? kGet : kNoMethod;
}

int CHttpLog::InvokeText(int32_t id, const char* const* args, int argc, value_ref&) {
  if (id != kGet || argc < 1 || !args || !args[0]) return 0;
  std::u16string url;
  platform::narrow_to_wide(redirect_stats_url(args[0]), platform::kCodePageUtf8, url);
  char* buffer = nullptr;
  uint32_t length = 0;
  CHttpDownImpl<CDownCallBackImpl> download(limits_);
  // The outcome is ignored, since the method reports nothing.
  download.DownloadToMemory(&url, &buffer, &length, nullptr, 0);
  // The buffer belongs to the caller even when the download fails, so it is freed on every path.
  delete[] buffer;
  return 0;
}

}  // namespace os
