// Code pages: the machine's ANSI code page and the rules that depend on it.
#pragma once

#include <string>

namespace platform {

inline constexpr unsigned kCodePageUtf8 = 65001;

// The ANSI code page of the current thread (CP_THREAD_ACP): the machine setting
// "ansi_code_page" (65001 by default), read once and then kept.
unsigned ansi_code_page();

// Changes the ANSI code page this process uses, over the machine setting.
void set_ansi_code_page(unsigned code_page);

// Drops the kept code page so that the next use reads the machine setting again.
void forget_ansi_code_page();

// Conversions between the ANSI code page and UTF-8 (the host's file-name encoding). Text
// that is plain ASCII, or any text when the code page is UTF-8, passes unchanged.
std::string ansi_to_utf8(const std::string& text);
std::string utf8_to_ansi(const std::string& text);

// Whether `byte` starts a two-byte character in the double-byte code page `code_page`.
bool is_dbcs_lead_byte(unsigned code_page, unsigned char byte);

// Converts between UTF-16 and a code page's narrow text. Characters that cannot be
// represented become '?' (narrow) or U+FFFD (wide). Returns false for an unknown code page.
bool wide_to_narrow(const std::u16string& wide, unsigned code_page, std::string& out);
bool narrow_to_wide(const std::string& narrow, unsigned code_page, std::u16string& out);

}  // namespace platform
