// How host modules read their arguments (results are stored with the value constructors of
// values/variant.h: text_value, raw_text_value, i8_value). Modules that work on
// argument texts read numbers with one of two rules:
//   - read_int: the C runtime's atoi (decimal, optional sign, stops at the first other
//     character, 0 when there is no digit); out-of-range values saturate instead of being
//     undefined.
//   - read_integer: StrToInt64ExA with hexadecimal allowed; when that rejects the text, the
//     C runtime's strtoll in base 16 for a text longer than two characters that begins with
//     "0x"/"0X", else in base 10 (a text without digits gives 0).
#pragma once

#include <cstdint>

#include "values/variant.h"

namespace os {

int read_int(const char* text);
int64_t read_integer(const char* text);

// The argument at `index`, or "" when there are fewer arguments.
inline const char* argument_text(const char* const* args, int argc, int index) {
  return (args && index >= 0 && index < argc && args[index]) ? args[index] : "";
}

// The value argument at `index` of modules that work on values; an empty value when there are
// fewer arguments or the holder is nil.
const _variant_& argument_value(const value_ref* args, int argc, int index);

}  // namespace os
