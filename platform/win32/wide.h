// Text conversions between the platform interface (narrow text in the ANSI code page, or
// UTF-8 where a call says so) and the wide strings of the Windows "W" functions.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

std::wstring wide_from_ansi(const std::string& ansi);
std::string ansi_from_wide(const std::wstring& wide);
std::wstring wide_from_utf8(const std::string& utf8);
std::string utf8_from_wide(const std::wstring& wide);

// Up to the first zero of a buffer the system filled.
std::wstring wide_from_buffer(const wchar_t* text, size_t capacity);

}  // namespace platform::win32
