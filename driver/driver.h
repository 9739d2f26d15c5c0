// Program start-up: builds the engine, sets the globals that say how the program was
// started, decodes the shipped script and runs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace os {
class CScript;
}

namespace setlet {

// Gives the engine the program's host modules: the built-in js.<module> table and the
// driver's own factory for the names that table does not know.
void install_modules(os::CScript& engine);

// Sets the globals that tell the script how the program was started: __cmd__ and __src__
// for a command line of ten or more UTF-16 characters.
void set_startup_globals(os::CScript& engine, const std::optional<std::u16string>& command_line);

// Decodes a Base64 script and runs it with RunString. Returns the run's result, 0 when
// nothing ran.
int run_stored_script(os::CScript& engine, std::string_view base64_script);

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
