// The request layer's own handling of what it is given and what it receives: URL, header
// lines, named headers, proxy and POST texts converted and handed to libcurl (nothing is
// sent), and header and body bytes in arbitrary pieces taken against their limits.
//
// Input: fields separated by zero bytes. The first byte picks the body limit; then URL,
// header line, header name, header value, proxy, POST body; every later field is a piece of
// received bytes, alternately headers and body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "system/request.h"

namespace {

std::u16string widen(const std::string& utf8) {
  std::u16string out;
  platform::narrow_to_wide(utf8, platform::kCodePageUtf8, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t limit = 1u << (data[0] % 20);
  std::vector<std::string> fields(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0)
      fields.emplace_back();
    else
      fields.back().push_back(static_cast<char>(data[i]));
  }
  fields.resize(std::max<size_t>(fields.size(), 6));

  os::CHttpRequest request;
  request.set_url(widen(fields[0]));
  request.add_header_line(widen(fields[1]));
  request.add_header(widen(fields[2]), widen(fields[3]));
  request.set_proxy(widen(fields[4]));
  request.set_post_body(fields[5].data(), fields[5].size());

  os::CEasyCurl& curl = *request.curl();
  curl.set_body_limit(limit);
  size_t headers = 0;
  for (size_t i = 6; i < fields.size(); ++i) {
    const std::string& piece = fields[i];
    if (i % 2 == 0) {
      headers += curl.take_header(piece.data(), piece.size());
      if (curl.header_bytes().size() != headers || headers > os::kMaxHeaderBytes) std::abort();
    } else {
      const uint64_t before = curl.body_size();
      const size_t taken = curl.take_body(piece.data(), piece.size());
      if ((taken != 0 && taken != piece.size()) || curl.body_size() != before + taken ||
          curl.body_size() > limit)
        std::abort();
    }
  }
  if (curl.body().size() != curl.body_size()) std::abort();
  return 0;
}
