// Conversions between the ANSI code page and UTF-8, on the backend's code-page tables.
#include "platform/codepage.h"

namespace platform {
namespace {

bool is_ascii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string ansi_to_utf8(const std::string& text) {
  const unsigned cp = ansi_code_page();
  // ASCII text, or any text when the code page is UTF-8, needs no conversion and is returned
  // without going through UTF-16.
  if (cp == kCodePageUtf8 || is_ascii(text)) return text;
  std::u16string wide;
  std::string out;
  // Converts through UTF-16. If either step fails, as for an unknown code page, the input comes
  // back unchanged rather than as partial text.
  if (!narrow_to_wide(text, cp, wide) || !wide_to_narrow(wide, kCodePageUtf8, out)) return text;
  return out;
}

std::string utf8_to_ansi(const std::string& text) {
  const unsigned cp = ansi_code_page();
  if (cp == kCodePageUtf8 || is_ascii(text)) return text;
  std::u16string wide;
  std::string out;
  if (!narrow_to_wide(text, kCodePageUtf8, wide) || !wide_to_narrow(wide, cp, out)) return text;
  return out;
}

}  // namespace platform
