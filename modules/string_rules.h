// Text rules of js.string that are this program's own: version comparison, the string hash
// and splitting into tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// Compares two dotted version texts. Each component is read with atol from the start of the
// text and from just after each '.', and taken as an unsigned 32-bit number (an empty or
// non-numeric component is 0). The first differing component decides; when all shared
// components are equal the text with more components is the higher. Returns -1, 0 or 1.
int compare_versions(std::string_view a, std::string_view b);

// h = h * 131 + b over the bytes read as signed 8-bit values, in 32-bit arithmetic.
uint32_t string_hash(std::string_view text);

// The maximal runs of bytes that are not in `delimiters` (the strtok rule), as
// [begin, end) offsets.
struct token_span {
  size_t begin;
  size_t end;
};
std::vector<token_span> split_tokens(std::string_view text, std::string_view delimiters);

// The values of a multiple assignment `a, b, c = token(text, delimiters)` for `names` names:
// the first names get one token each, the last the unsplit rest after the delimiter that
// ended the token before it. Fewer values come back when the tokens run out; none when the
// text has no token.
std::vector<std::string> assign_tokens(std::string_view text, std::string_view delimiters,
                                       size_t names);

}  // namespace os
