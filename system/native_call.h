// Calls into exported functions: an argument list built from a table keyed by type names,
// the standard or the C calling convention, and the return converted by a type name.
#pragma once

#include <cstdint>

#include "values/variant.h"

namespace os {

enum class call_convention { standard, c };

// An argument list takes at most this many 32-bit stack words (64-bit values and doubles take
// two); a table that asks for more makes no call.
inline constexpr int kMaxNativeWords = 64;

// Calls `function` with the arguments of the table `arguments` (nil or a non-table: none)
// and stores the return, converted by the type text `return_type`, in `result`. False, with
// nothing stored, when no call was made.
bool native_call(void* function, call_convention convention, const value_ref& arguments,
                 const value_ref& return_type, value_ref& result);

// The plug-in convention: a standard-convention export taking (texts, count, results, room)
// and returning nonzero with BSTR results. The first result goes to `result`, the others to
// the extra result holders. False when no call was made.
bool plugin_call(void* function, const char* const* texts, int count, value_ref& result,
                 value_ref* extra, int extra_count);

}  // namespace os
