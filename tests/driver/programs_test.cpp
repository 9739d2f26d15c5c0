// The two programs run as child processes: setlet-run and setlet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using setlet_test::run_command;
using setlet_test::ScratchDir;
using setlet_test::shell_quote;

const std::string kRun = shell_quote(SETLET_RUN_BIN);
const std::string kSetlet = shell_quote(SETLET_BIN);

TEST(SetletRun, HelpAndVersion) {
  auto help = run_command(kRun + " --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: setlet-run"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--dump"), std::string::npos);
  auto version = run_command(kRun + " --version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("setlet-run ", 0), 0u) << version.out;
}

TEST(SetletRun, CommentFileSucceedsQuietly) {
  ScratchDir dir;
  const std::string path = dir.write("ok.s", "//code:utf-8\r\n// nothing else\r\n");
  auto result = run_command(kRun + " " + shell_quote(path));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
}

TEST(SetletRun, FailingRunExitsWithOne) {
  ScratchDir dir;
  const std::string empty = dir.write("empty.s", "");
  EXPECT_EQ(run_command(kRun + " " + shell_quote(empty) + " 2>&1").exit_code, 1);
}

TEST(SetletRun, MissingFileFailsOnStderrAndCreatesNothing) {
  ScratchDir dir;
  const std::string missing = dir.file("missing.s");
  auto result = run_command(kRun + " " + shell_quote(missing) + " 2>&1 >/dev/null");
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.out.find("missing.s"), std::string::npos) << result.out;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SetletRun, WhatIsNoScriptFileIsNamedOnStderr) {
  ScratchDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(run_command("mkfifo " + shell_quote(fifo)).exit_code, 0);
  struct entry {
    std::string path;
    const char* why;
  };
  for (const entry& e : {entry{dir.path().string(), "it is a folder"},
                         entry{"/dev/null", "it is a device"}, entry{fifo, "it is a pipe"}}) {
    auto result = run_command(kRun + " " + shell_quote(e.path) + " 2>&1 >/dev/null");
    EXPECT_EQ(result.exit_code, 1) << e.path;
    EXPECT_NE(result.out.find(e.why), std::string::npos) << result.out;
  }
}

TEST(SetletRun, BadArgumentsFail) {
  for (const char* args : {"", " --no-such-option x.s", " a.s b c"}) {
    auto result = run_command(kRun + args + " 2>&1 >/dev/null");
    EXPECT_NE(result.exit_code, 0) << args;
    EXPECT_FALSE(result.out.empty()) << "an error on stderr for:" << args;
  }
}

TEST(SetletRun, DumpPrintsTheFinalGlobalsOfEveryModule) {
  ScratchDir dir;
  const std::string path = dir.write("dumpme.s", "// x\n");
  const std::string windows = setlet_test::windows_path(path);

  auto result = run_command(kRun + " --dump " + shell_quote(path));
  EXPECT_EQ(result.exit_code, 0);
  // setlet-run's engine has the program's modules and factory, so __callback__ is set too.
  EXPECT_EQ(result.out.rfind("[script][dump global var][$G][global]__callback__:", 0), 0u)
      << result.out;
  EXPECT_NE(result.out.find("\n[script]__engine__:"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[script]__FILE__:\n[script]__MODULE__:$G\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("[script][dump global var][dumpme][global]__FILE__:" + windows +
                            "\n[script]__MODULE__:dumpme\n"),
            std::string::npos)
      << result.out;

  auto named = run_command(kRun + " --dump " + shell_quote(path) + " custom");
  EXPECT_EQ(named.exit_code, 0);
  EXPECT_NE(named.out.find("[custom][global]__FILE__:"), std::string::npos) << named.out;
  EXPECT_EQ(named.out.find("[dumpme]"), std::string::npos) << named.out;
}

// The setlet-run under test: SETLET_RUN_PROGRAM names another (such as "wine setlet-run.exe").
std::string run_program() {
  const char* program = std::getenv("SETLET_RUN_PROGRAM");
  return program && *program ? program : kRun;
}

TEST(SetletRun, ArgumentsAfterTheSeparatorAreTheProgramsCommandLine) {
  ScratchDir dir;
  // A script file is a module of its own; the program's globals are in $G.
  const std::string script =
      dir.write("args.s", "js.debug.log($G:__cmd__);\r\njs.debug.log($G:__src__);\r\n");
  struct entry {
    const char* args;
    const char* out;  // what the script logs
    bool short_line;  // reported on stderr, no __cmd__
  };
  for (const entry& e : {
           entry{"install 'C:\\Program Files\\x' /S", "install \"C:\\Program Files\\x\" /S\ncmd\n",
                 false},
           // Options of setlet-run mean nothing after the separator.
           entry{"--dump --help -", "--dump --help -\ncmd\n", false},
           entry{"'' abcdefgh", "\"\" abcdefgh\ncmd\n", false},
           // Typed by its text, as the program types it: a number prints as one.
           entry{"1234567890.5", "1234567890.500000\ncmd\n", false},
           entry{"1234567890", "1234567890\ncmd\n", false},
           // Nine characters would not reach the script.
           entry{"123456789", "$G:__cmd__\n$G:__src__\n", true},
       }) {
    const auto r = run_command(run_program() + " " + shell_quote(script) + " -- " + e.args + " 2>" +
                               shell_quote(dir.file("err")) + " </dev/null");
    EXPECT_EQ(r.exit_code, 0) << e.args;
    EXPECT_EQ(r.out, e.out) << e.args;
    const auto err = run_command("cat " + shell_quote(dir.file("err")));
    EXPECT_EQ(err.out.find("ten characters") != std::string::npos, e.short_line)
        << e.args << err.out;
  }
  // A character outside ASCII arrives in the machine's ANSI code page (UTF-8 on the emulated
  // machine), not lost on the way as a '?'.
  const auto accented = run_command(run_program() + " " + shell_quote(script) +
                                    " -- 'caf\xC3\xA9-install' 2>/dev/null");
  EXPECT_EQ(accented.out.rfind("caf", 0), 0u) << accented.out;
  EXPECT_TRUE(accented.out.rfind("caf\xC3\xA9-install\n", 0) == 0 ||
              accented.out.rfind("caf\xE9-install\n", 0) == 0)
      << accented.out;
  // Run in the global module, the script reads them as the program's own script does.
  const std::string global = dir.write("global.s", "js.debug.log(__cmd__);\n");
  EXPECT_EQ(run_command(run_program() + " " + shell_quote(global) + " '$G' -- a b c d e f").out,
            "a b c d e f\n");
}

TEST(SetletRun, DashReadsTheScriptFromStandardInput) {
  ScratchDir dir;
  const std::string input =
      dir.write("in.s", "\xEF\xBB\xBFjs.debug.log(__cmd__);\r\njs.debug.log(__MODULE__);\r\n");
  // It runs as the program's own script: in the global module, __cmd__ at hand.
  auto r = run_command(run_program() + " - -- /install /quiet <" + shell_quote(input));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "/install /quiet\n$G\n");
  const std::string empty = dir.write("empty.s", "");
  struct entry {
    const char* args;
    const char* input;
    int exit_code;
  };
  for (const entry& e : {entry{" -", "/dev/null", 1}, entry{" - mod", input.c_str(), 2},
                         entry{" - -- x", empty.c_str(), 1}}) {
    r = run_command(run_program() + e.args + " <" + shell_quote(e.input) + " 2>&1");
    EXPECT_EQ(r.exit_code, e.exit_code) << e.args;
  }
  EXPECT_NE(r.out.find("ten characters"), std::string::npos) << r.out;
}

TEST(Setlet, HelpAndVersion) {
  auto help = run_command(kSetlet + " --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: setlet"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("SETLET_DEBUG"), std::string::npos);
  auto version = run_command(kSetlet + " --version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("setlet ", 0), 0u) << version.out;
}

TEST(Setlet, AlwaysExitsZero) {
  for (const char* args : {"", " short", " 1234567890", " --some-unknown-option",
                           " \"an argument with blanks\" and more"}) {
    auto result = run_command(kSetlet + args + " 2>&1");
    EXPECT_EQ(result.exit_code, 0) << args;
    EXPECT_EQ(result.out, "") << args;
  }
}

TEST(Setlet, DebugOutputGoesWhereSetletDebugSays) {
  // Standard error receives the debugger output; standard output stays clean.
  auto to_stderr = run_command("SETLET_DEBUG=- " + kSetlet + " 1234567890 2>/dev/null");
  EXPECT_EQ(to_stderr.exit_code, 0);
  EXPECT_EQ(to_stderr.out, "");

  ScratchDir dir;
  const std::string log = dir.file("debug.txt");
  auto to_file = run_command("SETLET_DEBUG=" + shell_quote(log) + " " + kSetlet + " 2>&1");
  EXPECT_EQ(to_file.exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(log)) << "the file is opened for the run";

  auto bad_file = run_command("SETLET_DEBUG=" + shell_quote(dir.file("no/such/dir/x.txt")) + " " +
                              kSetlet + " 2>&1 >/dev/null");
  EXPECT_EQ(bad_file.exit_code, 0);
  EXPECT_NE(bad_file.out.find("cannot open"), std::string::npos) << bad_file.out;
}

}  // namespace
