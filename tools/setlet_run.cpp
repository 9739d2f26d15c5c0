// setlet-run: runs one script file on a fresh engine and prints its debugger output.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/process.h"

#ifndef SETLET_VERSION
#define SETLET_VERSION "0"
#endif

namespace {

void print_help() {
  std::printf(
      "usage: setlet-run [--dump] FILE [MODULE] [-- ARGS...]\n"
      "Runs the script FILE as module MODULE (by default the file's name without its\n"
      "extension) and writes every debugger-output text to standard output, one line each.\n"
      "Exits with 0 when the run succeeded, 1 otherwise.\n"
      "\n"
      "FILE '-' reads the script from standard input and runs it as the program runs its own\n"
      "script (in the global module, without a MODULE).\n"
      "ARGS after '--' are the program's command line: joined as Windows shows them (an\n"
      "argument with blanks in double quotes), a line of ten or more characters becomes\n"
      "__cmd__ (a number when it reads as one) with __src__ \"cmd\", as the program sets them.\n"
      "A shorter line would not reach the script; it is reported and ignored.\n"
      "\n"
      "  --dump     print the final globals of every module after the run\n"
      "  --help     show this text\n"
      "  --version  show the version\n");
}

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace fs = std::filesystem;

// The shortest command line the program hands to its script.
constexpr size_t kMinimumCommandLine = 10;

// Why a path cannot be run as a script, or empty when it is a readable regular file. The
// engine reads regular files only (a device or a pipe might never end).
std::string not_a_script_file(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return error.message();
  switch (status.type()) {
    case fs::file_type::regular:
      break;
    case fs::file_type::directory:
      return "it is a folder";
    case fs::file_type::fifo:
      return "it is a pipe, not a regular file";
    case fs::file_type::character:
    case fs::file_type::block:
      return "it is a device, not a regular file";
    default:
      return "it is not a regular file";
  }
  FILE* file = std::fopen(path.string().c_str(), "rb");
  if (!file) return std::strerror(errno);
  std::fclose(file);
  return {};
}

// The whole of standard input, or nothing when it cannot be read or holds more than a script
// could sensibly be (a device such as /dev/zero never ends).
std::optional<std::string> read_standard_input(std::string& error) {
  constexpr size_t kLimit = 256u << 20;
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (text.size() + n > kLimit) {
      error = "standard input holds more than 256 MiB";
      return std::nullopt;
    }
    text.append(buffer, n);
  }
  if (std::ferror(stdin)) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // as a script file's mark
  return text;
}

// Sets the globals the program sets from its command line. Returns false (and says why on
// stderr) when the line is too short to reach the script.
bool set_command_line(os::CScript& engine, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const std::u16string line = setlet::join_command_line(static_cast<int>(argv.size()), argv.data());
  if (line.size() < kMinimumCommandLine) {
    std::fprintf(stderr,
                 "setlet-run: the command line after -- is %zu characters long; the program hands "
                 "it to the script only from ten characters on, so __cmd__ is not set\n",
                 line.size());
    return false;
  }
  // A program name that carries no software id: nothing is fetched.
  return setlet::set_startup_globals(engine, line, u"setlet-run");
}

}  // namespace

int main(int argc, char** argv) {
  // The output lines are the same bytes on every system.
  platform::use_binary_standard_streams();
  bool dump = false;
  std::vector<std::string> positional;
  std::optional<std::vector<std::string>> script_args;  // after "--"
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      // In UTF-8 from the system's own command line: the program's line is in UTF-16 too.
      const std::vector<std::string> all = platform::program_arguments_utf8(argc, argv);
      script_args.emplace(all.begin() + std::min<size_t>(i, all.size()), all.end());
      break;
    }
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
    if (arg == "--version") {
      std::printf("setlet-run %s\n", SETLET_VERSION);
      return 0;
    }
    if (arg == "--dump") {
      dump = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "setlet-run: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    std::fprintf(stderr, "setlet-run: expected FILE [MODULE] (see --help)\n");
    return 2;
  }
  const bool from_stdin = positional[0] == "-";
  if (from_stdin && positional.size() > 1) {
    std::fprintf(stderr,
                 "setlet-run: a script from standard input runs in the global module; it "
                 "takes no MODULE\n");
    return 2;
  }
  std::string path, stdin_text;
  if (from_stdin) {
    std::string why;
    std::optional<std::string> text = read_standard_input(why);
    if (!text) {
      std::fprintf(stderr, "setlet-run: cannot read standard input: %s\n", why.c_str());
      return 1;
    }
    stdin_text = std::move(*text);
  } else {
    std::error_code error;
    const fs::path resolved = fs::canonical(positional[0], error);
    if (error) {
      std::fprintf(stderr, "setlet-run: cannot open %s: %s\n", positional[0].c_str(),
                   error.message().c_str());
      return 1;
    }
    if (const std::string why = not_a_script_file(resolved); !why.empty()) {
      std::fprintf(stderr, "setlet-run: cannot run %s: %s\n", positional[0].c_str(), why.c_str());
      return 1;
    }
    path = platform::host_to_windows_path(resolved.string());
  }
  const std::string module_name = positional.size() > 1 ? positional[1] : "";

  platform::set_debug_sink(print_line);
  int result = 0;
  try {
    os::CScript engine;
    setlet::install_modules(engine);
    if (script_args) set_command_line(engine, *script_args);
    result = from_stdin ? (stdin_text.empty() ? 0 : engine.RunString(stdin_text.c_str()))
                        : engine.RunFile(path.c_str(), module_name.c_str());
    if (dump) engine.modules().DumpGlobals();
  } catch (const std::exception& e) {
    // The engine fails statements that run out of memory; this catches what is left, such
    // as reading the file itself, so that the output so far is kept and the exit is clean.
    std::fflush(stdout);
    std::fprintf(stderr, "setlet-run: the run failed: %s\n", e.what());
    result = 0;
  }
  platform::set_debug_sink(nullptr);
  return result == 1 ? 0 : 1;
}
