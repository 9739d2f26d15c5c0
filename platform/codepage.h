// Code pages: the machine's ANSI code page and the rules that depend on it.
#pragma once

#include <string>

namespace platform {

inline constexpr unsigned kCodePageUtf8 = 65001;

// The ANSI code page of the current thread (CP_THREAD_ACP).
unsigned ansi_code_page();

// Changes the ANSI code page this process uses (machine settings, tests).
void set_ansi_code_page(unsigned code_page);

// Whether `byte` starts a two-byte character in the double-byte code page `code_page`.
bool is_dbcs_lead_byte(unsigned code_page, unsigned char byte);

// Converts between UTF-16 and a code page's narrow text. Characters that cannot be
// represented become '?' (narrow) or U+FFFD (wide). Returns false for an unknown code page.
bool wide_to_narrow(const std::u16string& wide, unsigned code_page, std::string& out);
bool narrow_to_wide(const std::string& narrow, unsigned code_page, std::u16string& out);

}  // namespace platform
