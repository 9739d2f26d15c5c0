// Code pages through the system's tables (MultiByteToWideChar, WideCharToMultiByte). The
// UTF-16 and UTF-32 code pages, which those functions do not take, are converted here.
#include "platform/codepage.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

// 0 while no code page has been set over the thread's own.
std::atomic<unsigned> g_ansi_override{0};

constexpr unsigned kUtf16Le = 1200;
constexpr unsigned kUtf16Be = 1201;
constexpr unsigned kUtf32Le = 12000;
constexpr unsigned kUtf32Be = 12001;
constexpr char16_t kReplacement = 0xFFFD;

// The ANSI code page of the calling thread's locale (CP_THREAD_ACP), or the system's.
unsigned thread_ansi_code_page() {
  UINT code_page = 0;
  // LOCALE_RETURN_NUMBER writes the number as a DWORD, so the buffer size is given in wchar_t
  // units. A failed call or a zero falls back to the system code page.
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&code_page), sizeof code_page / sizeof(wchar_t)) &&
      code_page != 0)
    return code_page;
  return GetACP();
}

void put_unit(std::string& out, char16_t unit, bool big_endian) {
  // Each unit becomes two bytes: 0x20AC is written AC 20 little-endian and 20 AC big-endian.
  const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
  out += big_endian ? high : low;
  out += big_endian ? low : high;
}

void put_utf32(std::string& out, char32_t cp, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    // Big-endian writes the top byte first (shifts 24, 16, 8, 0), and little-endian writes it
    // last.
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    out += static_cast<char>((cp >> shift) & 0xFF);
  }
}

void utf16_to_utf32(const std::u16string& wide, bool big_endian, std::string& out) {
  out.clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      put_utf32(out, 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00), big_endian);
      ++i;
    } else {
      // A surrogate without its partner is written as U+FFFD.
      put_utf32(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit, big_endian);
    }
  }
}

void utf32_to_utf16(const std::string& bytes, bool big_endian, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < bytes.size(); i += 4) {
    // One to three leftover bytes at the end become a single U+FFFD.
    if (i + 4 > bytes.size()) {
      out += kReplacement;  // a truncated last character
      break;
    }
    char32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i + (big_endian ? k : 3 - k)]);
      cp = (cp << 8) | byte;
    }
    // Values above 0x10FFFF and surrogate values have no UTF-16 form, so each becomes U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += kReplacement;
    } else if (cp >= 0x10000) {
      // 0x1F600 minus 0x10000 is 0xF600, split into 0x3D (giving D83D) and 0x200 (giving DE00).
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
}

}  // namespace

unsigned ansi_code_page() {
  // A nonzero override applies to every thread; otherwise each thread uses its own locale's code
  // page.
  const unsigned forced = g_ansi_override.load(std::memory_order_relaxed);
  return forced != 0 ? forced : thread_ansi_code_page();
}

// Storing 0 has the same effect as forget_ansi_code_page.
void set_ansi_code_page(unsigned code_page) {
  g_ansi_override.store(code_page);
}

void forget_ansi_code_page() {
  g_ansi_override.store(0);
}

bool is_dbcs_lead_byte(unsigned code_page, unsigned char byte) {
  return IsDBCSLeadByteEx(code_page, byte) != FALSE;
}

bool wide_to_narrow(const std::u16string& wide, unsigned code_page, std::string& out) {
  out.clear();
  // UTF-16 output is the raw units with no byte-order mark, and this path never fails.
  if (code_page == kUtf16Le || code_page == kUtf16Be) {
    for (char16_t unit : wide) put_unit(out, unit, code_page == kUtf16Be);
    return true;
  }
  if (code_page == kUtf32Le || code_page == kUtf32Be) {
    utf16_to_utf32(wide, code_page == kUtf32Be, out);
    return true;
  }
  // An unknown code page fails with out left empty.
  if (!IsValidCodePage(code_page)) return false;
  // An empty input succeeds with empty output before the system call, which would fail on a length
  // of 0.
  if (wide.empty()) return true;
  const auto* source = reinterpret_cast<const wchar_t*>(wide.data());
  const int length = static_cast<int>(wide.size());
  // The first call only measures the output and the second fills it.
  const int needed =
      WideCharToMultiByte(code_page, 0, source, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out.resize(static_cast<size_t>(needed));
  const int written =
      WideCharToMultiByte(code_page, 0, source, length, out.data(), needed, nullptr, nullptr);
  // On failure out is emptied rather than left holding unfilled bytes.
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return written > 0;
}

bool narrow_to_wide(const std::string& narrow, unsigned code_page, std::u16string& out) {
  out.clear();
  if (code_page == kUtf16Le || code_page == kUtf16Be) {
    const bool big_endian = code_page == kUtf16Be;
    // Bytes are read in pairs, and an odd last byte becomes one U+FFFD.
    for (size_t i = 0; i + 1 < narrow.size(); i += 2) {
      const auto first = static_cast<unsigned char>(narrow[i]);
      const auto second = static_cast<unsigned char>(narrow[i + 1]);
      out += static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    }
    if (narrow.size() % 2 != 0) out += kReplacement;
    return true;
  }
  if (code_page == kUtf32Le || code_page == kUtf32Be) {
    utf32_to_utf16(narrow, code_page == kUtf32Be, out);
    return true;
  }
  if (!IsValidCodePage(code_page)) return false;
  if (narrow.empty()) return true;
  const int length = static_cast<int>(narrow.size());
  const int needed = MultiByteToWideChar(code_page, 0, narrow.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  // wchar_t is 16-bit on Windows, so its units copy one for one into the u16string.
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  const int written = MultiByteToWideChar(code_page, 0, narrow.data(), length, wide.data(), needed);
  if (written <= 0) return false;
  out.assign(wide.begin(), wide.begin() + written);
  return true;
}

}  // namespace platform
