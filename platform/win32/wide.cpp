/*
 * Converts between narrow text and the wide strings of the Windows "W" calls by way of the
 * code-page routines. The text passes through std::u16string, whose 16-bit units map one for one
 * onto wchar_t, which is also 16 bits on Windows.
 */
#include "platform/win32/wide.h"

#include "platform/codepage.h"

namespace platform::win32 {
namespace {

std::wstring to_wide(const std::string& text, unsigned code_page) {
  std::u16string wide;
  narrow_to_wide(text, code_page, wide);
  return std::wstring(wide.begin(), wide.end());
}

std::string from_wide(const std::wstring& wide, unsigned code_page) {
  std::string out;
  wide_to_narrow(std::u16string(wide.begin(), wide.end()), code_page, out);
  return out;
}

}  // namespace

std::wstring wide_from_ansi(const std::string& ansi) {
  return to_wide(ansi, ansi_code_page());
}

std::string ansi_from_wide(const std::wstring& wide) {
  return from_wide(wide, ansi_code_page());
}

std::wstring wide_from_utf8(const std::string& utf8) {
  return to_wide(utf8, kCodePageUtf8);
}

std::string utf8_from_wide(const std::wstring& wide) {
  return from_wide(wide, kCodePageUtf8);
}

// The scan stops at `capacity` as well, so a buffer the system left without a terminator is never
// read past its end.
std::wstring wide_from_buffer(const wchar_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n] != L'\0') ++n;
  return std::wstring(text, n);
}

}  // namespace platform::win32
