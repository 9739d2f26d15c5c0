// Program start-up: builds the engine, sets the globals that say how the program was
// started, decodes the shipped script and runs it.
#pragma once

#include <cstdint>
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
// for a command line of ten or more UTF-16 characters; otherwise the file-name way, which
// fetches the description of the software `program_path`'s file name names and sets
// __src__, __cx__ and __softid__. False when that fetch failed: the program then ends
// without running the script.
bool set_startup_globals(os::CScript& engine, const std::optional<std::u16string>& command_line,
                         const std::u16string& program_path);

// The software id a program file name carries: the name without folder and extension, with
// each '_' read as a blank, must read as "%d %s" (a number, then a word) with a number other
// than 0. "77_setup.exe" carries 77; "77.exe" and "0_x.exe" carry none.
std::optional<int32_t> software_id_from_file_name(const std::u16string& program_path);

// The software-information request for an id: "/soft/getinfo" on the information server, with
// the query "info=[[ID,%22%22,0]]".
std::u16string software_info_url(int32_t id);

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
