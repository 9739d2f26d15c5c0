// What each backend (platform/linux, platform/win32) gives the shared platform sources.
#pragma once

#include <string_view>

namespace platform::backend {

// The simple upper- and lower-case mapping of one character, from the system's tables;
// characters without one come back unchanged.
char32_t upper_case(char32_t c);
char32_t lower_case(char32_t c);

// Hands one debugger-output text to the system's own debugger channel, where there is one.
void send_to_debugger(std::string_view text);

}  // namespace platform::backend
