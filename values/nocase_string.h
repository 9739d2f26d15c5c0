// Narrow string key ordered without regard to case, the key of every variable, function,
// module and method-name map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// Multibyte case-insensitive comparison: ASCII letters compare without case; a two-byte
// character of the ANSI code page compares as one unit, its trail byte never folded.
int compare_nocase(std::string_view a, std::string_view b);

inline bool equals_nocase(std::string_view a, std::string_view b) {
  // Equal bytes always compare equal: the code-page walk is only for texts that differ.
  return a == b || compare_nocase(a, b) == 0;
}

// Whether `text` contains `part`, compared without regard to case.
bool contains_nocase(std::string_view text, std::string_view part);

// A name with its hash worked out once, for names looked up again and again (the engine's
// own locals): a map finds it without hashing it every time.
struct hashed_name {
  std::string_view text;
  size_t hash;
  constexpr explicit hashed_name(std::string_view name);
  // A name whose hash the caller has worked out with nocase_hash_step.
  constexpr hashed_name(std::string_view name, size_t known_hash) : text(name), hash(known_hash) {}
};

// The case-folded hash: 64-bit FNV-1a over the characters with ASCII letters folded, cut to
// the width of size_t where that is narrower. Walks that look at a name's characters anyway
// take the steps themselves.
constexpr uint64_t kNocaseHashStart = 14695981039346656037ull;
constexpr uint64_t nocase_hash_step(uint64_t h, char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'A' && u <= 'Z') u += 'a' - 'A';
  return (h ^ u) * 1099511628211ull;
}

// Hash and equality for hashed maps keyed without regard to case. The hash folds every ASCII
// letter, so names that compare equal always share a bucket (a double-byte character whose
// trail byte is a letter merely shares it with its other-case twin). Both accept any string
// form, so a lookup by a C string or a view makes no key copy, and a hashed_name, whose hash
// is not worked out again.
struct nocase_hash {
  using is_transparent = void;
  constexpr size_t operator()(std::string_view text) const {
    uint64_t h = kNocaseHashStart;
    for (char c : text) h = nocase_hash_step(h, c);
    return static_cast<size_t>(h);
  }
  constexpr size_t operator()(const hashed_name& name) const { return name.hash; }
};

constexpr hashed_name::hashed_name(std::string_view name) : text(name), hash(nocase_hash{}(name)) {}

struct nocase_equal {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return a.size() == b.size() && equals_nocase(a, b);
  }
  bool operator()(const hashed_name& a, std::string_view b) const { return (*this)(a.text, b); }
  bool operator()(std::string_view a, const hashed_name& b) const { return (*this)(a, b.text); }
};

class CStringNoCaseA : public std::string {
 public:
  using std::string::string;
  CStringNoCaseA(const std::string& s) : std::string(s) {}        // NOLINT: keys convert freely
  CStringNoCaseA(std::string&& s) : std::string(std::move(s)) {}  // NOLINT

  bool operator<(const CStringNoCaseA& other) const { return compare_nocase(*this, other) < 0; }
  bool operator==(const CStringNoCaseA& other) const { return compare_nocase(*this, other) == 0; }
};

}  // namespace os
