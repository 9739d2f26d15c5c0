#include "values/nocase_string.h"

#include "platform/codepage.h"

namespace os {
namespace {

unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

int compare_nocase(std::string_view a, std::string_view b) {
  const unsigned code_page = platform::ansi_code_page();
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  // Every double-byte code page takes 0x81 as a lead byte; the others have no lead bytes,
  // and their comparison needs no character boundaries.
  if (!platform::is_dbcs_lead_byte(code_page, 0x81)) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char ca = static_cast<unsigned char>(a[i]);
      unsigned char cb = static_cast<unsigned char>(b[i]);
      if (ca == cb) continue;
      ca = fold(ca);
      cb = fold(cb);
      if (ca != cb) return ca < cb ? -1 : 1;
    }
  } else {
    bool in_trail = false;  // the byte at i is the trail byte of a two-byte character
    for (size_t i = 0; i < n; ++i) {
      unsigned char ca = static_cast<unsigned char>(a[i]);
      unsigned char cb = static_cast<unsigned char>(b[i]);
      if (!in_trail) {
        ca = fold(ca);
        cb = fold(cb);
      }
      if (ca != cb) return ca < cb ? -1 : 1;
      // Lead bytes are never ASCII, so plain text skips the code-page lookup.
      const unsigned char raw = static_cast<unsigned char>(a[i]);
      in_trail = !in_trail && raw >= 0x80 && platform::is_dbcs_lead_byte(code_page, raw);
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool contains_nocase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  const unsigned char first = fold(static_cast<unsigned char>(part[0]));
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (fold(static_cast<unsigned char>(text[i])) != first) continue;
    if (compare_nocase(text.substr(i, part.size()), part) == 0) return true;
  }
  return false;
}

}  // namespace os
