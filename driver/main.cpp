// setlet: runs the shipped script with the command line it was started with.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "driver/driver.h"
#include "platform/debug_output.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef SETLET_VERSION
#define SETLET_VERSION "0"
#endif

namespace {

void print_help() {
  std::printf(
      "usage: setlet [COMMAND LINE...]\n"
      "Runs the shipped installer script. A command line of ten or more characters is\n"
      "handed to the script as __cmd__.\n"
      "\n"
      "  --help     show this text\n"
      "  --version  show the version\n"
      "\n"
      "Environment:\n"
      "  SETLET_DEBUG=FILE       write the debugger output, with a trace of the requests,\n"
      "                          program starts and registry reads made, to FILE ('-' for\n"
      "                          stderr)\n"
      "  SETLET_INFO_URL=ORIGIN  software-information server (such as http://127.0.0.1:8080)\n"
      "  SETLET_STATS_URL=ORIGIN statistics endpoint\n"
      "  SETLET_ROOT=DIR         the emulated Windows machine (see setlet-machine)\n");
}

// Sends debugger output where SETLET_DEBUG says; nowhere when it is unset.
void install_debug_sink() {
  const char* target = std::getenv("SETLET_DEBUG");
  if (!target || !*target) return;
  platform::set_action_trace(true);  // a user who asks for debug output sees what was done
  if (std::strcmp(target, "-") == 0) {
    platform::set_debug_sink(
        [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
    return;
  }
  auto file = std::make_shared<std::ofstream>(target, std::ios::binary | std::ios::app);
  if (!*file) {
    std::fprintf(stderr, "setlet: cannot open debug output file %s\n", target);
    return;
  }
  platform::set_debug_sink([file](std::string_view text) {
    file->write(text.data(), static_cast<std::streamsize>(text.size()));
    file->flush();
  });
}

// Both options are shorter than the ten characters a command line needs to reach the
// script, so answering them here takes nothing away from scripts.
bool answered_option(const std::string& only_argument) {
  if (only_argument == "--help") {
    print_help();
    return true;
  }
  if (only_argument == "--version") {
    std::printf("setlet %s\n", SETLET_VERSION);
    return true;
  }
  return false;
}

int run(const std::optional<std::u16string>& command_line) {
  platform::use_binary_standard_streams();
  install_debug_sink();
  int rc = setlet::run_driver(command_line, setlet::shipped_script_base64());
  platform::set_debug_sink(nullptr);
  return rc;
}

}  // namespace

#ifdef _WIN32

// A Windows GUI program: the command line arrives as the system keeps it, in UTF-16 and
// without the program's path.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  std::optional<std::u16string> line;
  if (command_line && *command_line)
    line = std::u16string(command_line, command_line + std::wcslen(command_line));
  if (line && line->size() < 10 && line->find(u' ') == std::u16string::npos &&
      answered_option(std::string(line->begin(), line->end())))
    return 0;
  return run(line);
}

#else

int main(int argc, char** argv) {
  if (argc == 2 && answered_option(argv[1])) return 0;
  std::optional<std::u16string> command_line;
  if (argc > 1) command_line = setlet::join_command_line(argc - 1, argv + 1);
  return run(command_line);
}

#endif
