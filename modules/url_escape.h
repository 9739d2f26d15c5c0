// URL escaping and unescaping as js.string.urlencode / urldecode do it, and the test for text
// that looks like UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Flags of url_escape (a bit set; other bits are ignored).
enum url_escape_flags : unsigned {
  kUrlNoEncode = 0x2,        // copy every byte unescaped
  kUrlDecode = 0x4,          // an existing %XX becomes its byte before it is considered
  kUrlNoMeta = 0x8,          // canonicalising leaves "." and ".." segments alone
  kUrlSpacesOnly = 0x10,     // escape only spaces
  kUrlBrowserMode = 0x20,    // stop escaping after the first '#' or '?'
  kUrlEncodePercent = 0x40,  // escape '%' too
  kUrlCanonicalize = 0x80,   // '\' after the scheme becomes '/', "." and ".." resolved
  kUrlCombine = 0x100,       // canonicalise as a relative URL about to be combined
};

// Escapes byte by byte: A-Z a-z 0-9 and ! ' ( ) * - . / : _ ~ % pass, every other byte
// becomes '%' and two lowercase hexadecimal digits; `flags` change that as listed above.
std::string url_escape(std::string_view text, unsigned flags);

// Each '%' with two hexadecimal digits becomes its byte; other bytes, '+' included, are
// copied. A '%' without two hexadecimal digits after it ends the text: `out` holds what was
// decoded before it and the result is false.
bool url_unescape(std::string_view text, std::string& out);

// Begins with EF BB BF; or is at least three bytes long, holds none of C0, C1, F5-FF, every
// lead byte (110xxxxx, 1110xxxx, 11110xxx) has its 1, 2 or 3 continuation bytes (10xxxxxx),
// and at least one such sequence occurs. Plain ASCII does not look like UTF-8.
bool looks_like_utf8(std::string_view text);

}  // namespace os
