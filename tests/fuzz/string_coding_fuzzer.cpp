// libFuzzer target: the text codings and splitting rules of js.string.
//
// The first two bytes choose URL-escaping flags and the token delimiters; the rest is the
// text. Checks the round trips that must hold: unescaping what was escaped with '%' escaped
// too, Base64 decoding what was encoded, tokens that hold no delimiter, and a collation
// order that is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modules/base64.h"
#include "modules/string_rules.h"
#include "modules/url_escape.h"
#include "platform/text.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

void fuzz_url(std::string_view text, unsigned flags) {
  const std::string escaped = os::url_escape(text, flags);
  std::string decoded;
  os::url_unescape(text, decoded);
  check(decoded.size() <= text.size());
  // Escaping everything that needs it, '%' included, is undone exactly by unescaping.
  check(os::url_unescape(os::url_escape(text, os::kUrlEncodePercent), decoded));
  check(decoded == text);
  os::looks_like_utf8(text);
  (void)escaped;
}

void fuzz_base64(std::string_view text) {
  const std::string encoded = os::base64_encode_lines(text, 76);
  std::vector<char> out(text.size() + 4);
  size_t written = 0;
  check(os::base64_decode(encoded, out.data(), out.size(), written));
  check(std::string_view(out.data(), written) == text);
  // Arbitrary text decodes into a buffer of three bytes per four characters.
  std::vector<char> any(text.size() / 4 * 3 + 3);
  check(os::base64_decode(text, any.data(), any.size(), written));
}

void fuzz_tokens(std::string_view text, std::string_view delimiters) {
  size_t last_end = 0;
  for (const os::token_span& t : os::split_tokens(text, delimiters)) {
    check(t.begin >= last_end && t.begin < t.end && t.end <= text.size());
    check(text.substr(t.begin, t.end - t.begin).find_first_of(delimiters) ==
          std::string_view::npos);
    last_end = t.end;
  }
  for (size_t names = 1; names <= 4; ++names)
    check(os::assign_tokens(text, delimiters, names).size() <= names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned flags = (data[0] | (data[1] << 8)) & 0x1FF;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string delimiters{static_cast<char>(data[0]), static_cast<char>(data[1])};
  fuzz_url(text, flags);
  fuzz_base64(text);
  fuzz_tokens(text, delimiters);
  const size_t half = text.size() / 2;
  const std::string_view a = text.substr(0, half), b = text.substr(half);
  os::compare_versions(a, b);
  os::string_hash(text);
  check(platform::collate_compare(a, b, false) == -platform::collate_compare(b, a, false));
  check(platform::collate_compare(a, b, true) == -platform::collate_compare(b, a, true));
  std::string path(a);
  if (platform::path_append(path, b)) check(path.size() < 260);
  return 0;
}
