/*
 * Turns argument texts into integers without overflow and fetches value arguments by index. A
 * missing or nil argument gives a shared static empty value, so callers always get a reference and
 * never a null.
 */
#include "modules/arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/text.h"

namespace os {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int read_int(const char* text) {
  if (!text) return 0;
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + (*text - '0');
    // Capping at INT_MAX + 1 keeps the 64-bit accumulator from growing on long digit runs. It
    // still lets "-2147483648" negate to INT_MIN, while "2147483648" is later cut to INT_MAX.
    if (n > static_cast<int64_t>(INT_MAX) + 1) n = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

int64_t read_integer(const char* text) {
  if (!text) return 0;
  int64_t value = 0;
  if (platform::str_to_int64_ex(text, value)) return value;
  // A bare "0x" is read in base 10 and gives 0. Reading text[2] is reached only when text[1] was
  // 'x' or 'X', so it never runs past the terminator.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0';
  errno = 0;
  return static_cast<int64_t>(std::strtoll(text, nullptr, hex ? 16 : 10));
}

const _variant_& argument_value(const value_ref* args, int argc, int index) {
  static const _variant_ kEmpty;
  return args && index >= 0 && index < argc && args[index] ? *args[index] : kEmpty;
}

}  // namespace os
