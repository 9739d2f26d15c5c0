// setlet-run: runs one script file on a fresh engine and prints its debugger output.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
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
  char resolved[PATH_MAX];
  if (!realpath(positional[0].c_str(), resolved)) {
    std::fprintf(stderr, "setlet-run: cannot open %s\n", positional[0].c_str());
    return 1;
  }
  const std::string path = platform::host_to_windows_path(resolved);
  const std::string module_name = positional.size() > 1 ? positional[1] : "";

  platform::set_debug_sink(print_line);
  int result;
  {
    os::CScript engine;
    setlet::install_modules(engine);
    result = engine.RunFile(path.c_str(), module_name.c_str());
    if (dump) engine.modules().DumpGlobals();
  }
  platform::set_debug_sink(nullptr);
  return result == 1 ? 0 : 1;
}
