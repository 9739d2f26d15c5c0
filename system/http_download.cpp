#include "system/http_download.h"

namespace os {

std::u16string prefixed_url(const std::u16string& url) {
  static constexpr std::u16string_view kHttp = u"http://";
  static constexpr std::u16string_view kHttps = u"https://";
  const std::u16string_view text(url);
  if ((text.size() > kHttp.size() && text.substr(0, kHttp.size()) == kHttp) ||
      (text.size() > kHttps.size() && text.substr(0, kHttps.size()) == kHttps))
    return url;
  return std::u16string(kHttp) + url;
}

}  // namespace os
