// Narrow string key ordered without regard to case, the key of every variable, function,
// module and method-name map.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Multibyte case-insensitive comparison: ASCII letters compare without case; a two-byte
// character of the ANSI code page compares as one unit, its trail byte never folded.
int compare_nocase(std::string_view a, std::string_view b);

inline bool equals_nocase(std::string_view a, std::string_view b) {
  return compare_nocase(a, b) == 0;
}

// Whether `text` contains `part`, compared without regard to case.
bool contains_nocase(std::string_view text, std::string_view part);

class CStringNoCaseA : public std::string {
 public:
  using std::string::string;
  CStringNoCaseA(const std::string& s) : std::string(s) {}        // NOLINT: keys convert freely
  CStringNoCaseA(std::string&& s) : std::string(std::move(s)) {}  // NOLINT

  bool operator<(const CStringNoCaseA& other) const { return compare_nocase(*this, other) < 0; }
  bool operator==(const CStringNoCaseA& other) const { return compare_nocase(*this, other) == 0; }
};

}  // namespace os
