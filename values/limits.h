// Limits that keep a script's values within what the program, a 32-bit Windows process
// with 2 GB of address space, can hold. A step that would pass one fails with
// value_limit_error; the engine then fails the statement and keeps running the script.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace os {

// Longest text a value may hold: 256 MB. A statement may briefly hold a few copies of a
// text (operands, the result, the variable it replaces), and all of them must fit.
inline constexpr size_t kMaxTextLength = size_t{256} << 20;

// Whole-table walks (clone, tojson, toxml, literal text) meet a sub-table shared by several
// entries once for each entry, so a few levels of sharing make a walk exponential. A walk
// visits at most this many entries and writes at most kMaxTextLength bytes of text.
inline constexpr size_t kMaxWalkEntries = size_t{1} << 20;

// tojson and toxml write tables nested at most this deep: as deep as js.json reads back, and
// shallow enough for the recursive writers of the JSON and XML libraries on a 1 MB stack.
inline constexpr size_t kMaxTextNesting = 1000;

class value_limit_error : public std::length_error {
 public:
  explicit value_limit_error(const std::string& what) : std::length_error(what) {}
};

// Throws value_limit_error when a text of `length` bytes is too long for a value.
void check_text_length(size_t length);

}  // namespace os
