// setlet-run: runs one script file on a fresh engine and prints its debugger output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "platform/debug_output.h"
#include "platform/paths.h"

#ifndef SETLET_VERSION
#define SETLET_VERSION "0"
#endif

namespace {

void print_help() {
  std::printf(
      "usage: setlet-run [--dump] FILE [MODULE]\n"
      "Runs the script FILE as module MODULE (by default the file's name without its\n"
      "extension) and writes every debugger-output text to standard output, one line each.\n"
      "Exits with 0 when the run succeeded, 1 otherwise.\n"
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

}  // namespace

int main(int argc, char** argv) {
  // The output lines are the same bytes on every system.
  platform::use_binary_standard_streams();
  bool dump = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      std::fprintf(stderr, "setlet-run: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    } else if (arg != "--") {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    std::fprintf(stderr, "setlet-run: expected FILE [MODULE] (see --help)\n");
    return 2;
  }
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
  const std::string path = platform::host_to_windows_path(resolved.string());
  const std::string module_name = positional.size() > 1 ? positional[1] : "";

  platform::set_debug_sink(print_line);
  int result = 0;
  try {
    os::CScript engine;
    setlet::install_modules(engine);
    result = engine.RunFile(path.c_str(), module_name.c_str());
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
