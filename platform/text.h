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

}  // namespace platform
