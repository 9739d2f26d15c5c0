// Case tables and the debugger channel of the system.
#include "platform/backend.h"

#include <windows.h>

#include <string>

#include "platform/codepage.h"

namespace platform::backend {
namespace {

// Maps one UTF-16 unit with LCMapStringW; characters outside the basic plane stay as they are.
char32_t map_case(char32_t c, DWORD how) {
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t in = static_cast<wchar_t>(c);
  wchar_t out = in;
  if (LCMapStringW(LOCALE_INVARIANT, how, &in, 1, &out, 1) != 1) return c;
  return static_cast<char32_t>(out);
}

}  // namespace

char32_t upper_case(char32_t c) {
  return map_case(c, LCMAP_UPPERCASE);
}

char32_t lower_case(char32_t c) {
  return map_case(c, LCMAP_LOWERCASE);
}

void send_to_debugger(std::string_view text) {
  std::u16string wide;
  if (!narrow_to_wide(std::string(text), ansi_code_page(), wide)) return;
  OutputDebugStringW(std::wstring(wide.begin(), wide.end()).c_str());
}

}  // namespace platform::backend

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/debug_output.h"

namespace platform {

void use_binary_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace platform
