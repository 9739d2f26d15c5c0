// Base64 with the standard alphabet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

std::string base64_encode(std::string_view bytes);

// Base64 broken into lines of `line_length` characters: every complete line is followed by
// CR LF, the last line (the rest, possibly empty) is not.
std::string base64_encode_lines(std::string_view bytes, size_t line_length);

// Decodes into `out` (at most `capacity` bytes). Characters outside the alphabet, such as
// '=' padding and line breaks, are skipped. Returns false when the output would not fit.
bool base64_decode(std::string_view text, char* out, size_t capacity, size_t& written);

}  // namespace os
