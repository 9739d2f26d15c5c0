/*
 * Implements the text rules declared in the header with plain index loops over string views.
 * Version comparison first splits each text into numeric components with an atol-like reader, then
 * compares the two vectors element by element. The hash folds the bytes in one at a time. Both
 * tokenisers share one delimiter test and the same scan: skip delimiters, then take a run.
 * assign_tokens differs in that its last name takes the unsplit rest.
 */
#include "modules/string_rules.h"

#include <cstdlib>
#include <string>

namespace os {
namespace {

// atol of the text at `text` (stops at the first byte that is not part of a number), then
// the low 32 bits as unsigned.
uint32_t version_component(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    n = n * 10u + static_cast<uint32_t>(text[i] - '0');  // wraps like a 32-bit long
  return negative ? 0u - n : n;
}

// A component is read at the start and after every '.', whatever precedes the dot, so "1..2" gives
// {1, 0, 2}, "1." gives {1, 0} and "1.2beta.3" gives {1, 2, 3}.
std::vector<uint32_t> version_components(std::string_view text) {
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    parts.push_back(version_component(text.substr(start)));
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool is_delimiter(char c, std::string_view delimiters) {
  return delimiters.find(c) != std::string_view::npos;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const std::vector<uint32_t> x = version_components(a), y = version_components(b);
  const size_t common = x.size() < y.size() ? x.size() : y.size();
  // Components compare as unsigned, so "-1" (read as 4294967295) outranks any positive component.
  for (size_t i = 0; i < common; ++i)
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  if (x.size() == y.size()) return 0;
  // Only the component count decides here: "1.2" against "1.2.0" gives -1 even though the extra
  // component is 0.
  return x.size() > y.size() ? 1 : -1;
}

uint32_t string_hash(std::string_view text) {
  uint32_t h = 0;
  // Each byte is sign-extended first, so 0xFF adds 4294967295, which subtracts 1 in 32-bit
  // arithmetic; "ab" gives 97 * 131 + 98 = 12805.
  for (char c : text)
    h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

std::vector<token_span> split_tokens(std::string_view text, std::string_view delimiters) {
  std::vector<token_span> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(text[i], delimiters)) ++i;
    // Ends when only delimiters remain, so "a,,b," with "," gives [0,1) and [3,4) and no empty
    // tokens.
    if (i == text.size()) break;
    const size_t begin = i;
    while (i < text.size() && !is_delimiter(text[i], delimiters)) ++i;
    tokens.push_back({begin, i});
  }
  return tokens;
}

std::vector<std::string> assign_tokens(std::string_view text, std::string_view delimiters,
                                       size_t names) {
  std::vector<std::string> values;
  size_t i = 0;
  for (size_t n = 0; n < names; ++n) {
    // The n > 0 test limits a single name to one token. With three names, "a b c d" and " " give
    // "a", "b" and "c d".
    if (n > 0 && n + 1 == names) {  // the last name takes the rest, delimiters and all
      if (i < text.size()) values.emplace_back(text.substr(i));
      break;
    }
    while (i < text.size() && is_delimiter(text[i], delimiters)) ++i;
    if (i == text.size()) break;
    const size_t begin = i;
    while (i < text.size() && !is_delimiter(text[i], delimiters)) ++i;
    values.emplace_back(text.substr(begin, i - begin));
    // Only one delimiter is consumed here, so with two names "a  b" leaves " b" for the rest, its
    // leading space kept.
    if (i < text.size()) ++i;  // the delimiter that ended the token
  }
  return values;
}

}  // namespace os
