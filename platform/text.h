// Small text helpers shared by the platform layer: case folding as Windows compares
// file and registry names, and splitting of backslash paths.
#pragma once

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

std::string trim(std::string_view text);

}  // namespace platform
