// libFuzzer target: the text codings and splitting rules of js.string.
//
// The first two bytes choose URL-escaping flags and the token delimiters; the rest is the
// text. Checks the round trips that must hold: unescaping what was escaped with '%' escaped
// too, Base64 decoding what was encoded, tokens that hold no delimiter, a collation order
// that is antisymmetric, and UTF-8 holding whatever a code page's text converts to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "modules/base64.h"
#include "modules/string_rules.h"
#include "modules/url_escape.h"
#include "platform/codepage.h"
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

bool has_unpaired_surrogate(const std::u16string& wide) {
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return true;
      ++i;
    }
  }
  return false;
}

// The text read in a code page chosen by `choice`, and written back to it.
void fuzz_code_page(std::string_view text, unsigned choice) {
  static const unsigned kPages[] = {936, 54936, 932, 949, 950, 65001, 1252, 20127, 65000, 50220};
  const unsigned code_page = kPages[choice % std::size(kPages)];
  std::u16string wide;
  check(platform::narrow_to_wide(std::string(text), code_page, wide));
  std::string narrow;
  check(platform::wide_to_narrow(wide, code_page, narrow));
  if (has_unpaired_surrogate(wide)) return;
  std::string utf8;
  check(platform::wide_to_narrow(wide, platform::kCodePageUtf8, utf8));
  std::u16string back;
  check(platform::narrow_to_wide(utf8, platform::kCodePageUtf8, back));
  check(back == wide);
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
  fuzz_code_page(text, data[0] ^ data[1]);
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
