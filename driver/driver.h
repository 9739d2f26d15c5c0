// Program start-up: builds the engine, sets the globals that say how the program was
// started, decodes the shipped script and runs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace setlet {

// Runs the start-up sequence with `base64_script` as the stored script. `command_line` is
// the program's command line without the program path (absent when there is none).
// Always returns 0, the program's exit code.
int run_driver(const std::optional<std::u16string>& command_line, std::string_view base64_script);

// The stored script this program was built with.
std::string_view shipped_script_base64();

// The command line Windows would show for these arguments: joined with single spaces,
// an argument holding a blank (or nothing) put in double quotes.
std::u16string join_command_line(int argc, const char* const* argv);

}  // namespace setlet
