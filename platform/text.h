// Small text helpers shared by the platform layer: case folding as Windows compares
// file and registry names, and splitting of backslash paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Upper-cases UTF-8 text character by character (Windows compares names by their upper-case
// forms). Invalid bytes are kept as they are.
std::string fold_case(std::string_view utf8);

// Case-insensitive equality of two UTF-8 texts.
bool iequals(std::string_view a, std::string_view b);

// ASCII-only case-insensitive equality (for fixed keywords).
bool iequals_ascii(std::string_view a, std::string_view b);

// Splits on '\\' and '/', dropping empty parts.
std::vector<std::string> split_path_components(std::string_view path);

// Joins with '\\'.
std::string join_components(const std::vector<std::string>& parts, size_t first = 0);

// The text without blanks, tabs and line ends at either end.
std::string_view trim(std::string_view text);

// Reads a 64-bit integer as StrToInt64ExA does with hexadecimal allowed: optional leading
// blanks and sign, then decimal digits or "0x"/"0X" and hexadecimal digits, stopping at the
// first other character. False when no digit was read.
bool str_to_int64_ex(std::string_view text, int64_t& value);

// The last component of a Windows path (PathFindFileName): what follows the last '\', '/'
// or ':'.
std::string_view path_find_file_name(std::string_view path);

// The path without the extension of its last component (PathRemoveExtension): cut at the
// last '.' unless a blank follows it.
std::string_view path_remove_extension(std::string_view path);

// Case-insensitive search as StrStrIA / StrRStrIA do it: ASCII letters match either case, other
// bytes only themselves. The offset of the first (last) occurrence, npos when there is none or
// `needle` is empty.
size_t str_str_i(std::string_view haystack, std::string_view needle);
size_t str_rstr_i(std::string_view haystack, std::string_view needle);

// Collation of lstrcmpA / lstrcmpiA (a word sort in the user's locale), on texts in the ANSI
// code page. The rule:
//   1. Hyphens and apostrophes are left out and the rest compared character by character by
//      their groups (blanks, punctuation and symbols < digits < letters < all other
//      characters), within a group by code (letters by their lower-case form); a text that is
//      a prefix of the other sorts first.
//   2. Equal so far and case counts (lstrcmpA): at the first letter that differs only in case
//      the lower-case letter sorts first.
//   3. Still equal: the text with fewer hyphens and apostrophes sorts first, then the whole
//      texts compare by code.
// Returns -1, 0 or 1.
int collate_compare(std::string_view a, std::string_view b, bool ignore_case);

// PathAppendA on a MAX_PATH buffer: leading backslashes of `more` are dropped, a `more` with a
// drive ("D:...") stands alone, otherwise the two are joined with exactly one backslash; then
// "." and ".." elements are resolved (PathCanonicalize). False, with `path` unchanged, when
// the result would not fit in MAX_PATH (260 bytes with the terminating zero).
bool path_append(std::string& path, std::string_view more);

// PathCanonicalize: "." elements removed and ".." elements remove the element before them
// (never the drive or the root); a trailing backslash is kept.
std::string path_canonicalize(std::string_view path);

}  // namespace platform
