// Program starts, waits, the process list and command-line splitting against the system.
#include <gtest/gtest.h>
#include <windows.h>

// After windows.h, which the shell's header builds on.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/win32/wide.h"

namespace {

using namespace platform;

// This test program started again to run only the test named, which sleeps.
std::string sleeper_parameters() {
  return "--gtest_also_run_disabled_tests --gtest_filter=ProcessChild.DISABLED_SleepsAWhile";
}

TEST(ProcessChild, DISABLED_SleepsAWhile) {
  Sleep(30000);
}

TEST(Process, OwnFileAndId) {
  const std::string self = module_file_name();
  ASSERT_GT(self.size(), 4u);
  EXPECT_TRUE(iequals_ascii(self.substr(self.size() - 4), ".exe")) << self;
  EXPECT_EQ(self[1], ':');
  EXPECT_EQ(current_process_id(), GetCurrentProcessId());
  bool listed = false;
  for (const process_entry& p : list_processes())
    listed = listed || (p.pid == current_process_id() &&
                        iequals_ascii(p.exe_name, std::string(path_find_file_name(self))));
  EXPECT_TRUE(listed);
}

TEST(Process, StartsWaitsAndEnds) {
  process_handle child;
  const int code =
      shell_execute_ex("open", module_file_name(), sleeper_parameters(), "", kSwHide, child);
  ASSERT_GT(code, 32);
  ASSERT_TRUE(child.valid());
  EXPECT_NE(child.pid(), 0u);
  EXPECT_EQ(wait_for_process(child, 100), kWaitTimeout);
  EXPECT_EQ(process_exit_code(child), 259u) << "still running";
  bool running = false;
  for (const process_entry& p : list_processes()) running = running || p.pid == child.pid();
  EXPECT_TRUE(running);
  EXPECT_TRUE(terminate_process(child.pid(), 7));
  EXPECT_EQ(wait_for_process(child, 10000), kWaitObject0);
  EXPECT_EQ(process_exit_code(child), 7u);
  EXPECT_EQ(wait_for_process(process_handle(), 0), kWaitFailed);
}

TEST(Process, FailedStartsGiveShellCodes) {
  const int missing_folder = shell_execute("open", "C:\\no\\such\\folder\\x.exe", "", "", kSwHide);
  EXPECT_TRUE(missing_folder == kSeErrFileNotFound || missing_folder == kSeErrPathNotFound)
      << missing_folder;
  EXPECT_EQ(shell_execute("open", module_file_name() + ".none", "", "", kSwHide),
            kSeErrFileNotFound);
  process_handle none;
  EXPECT_LE(shell_execute_ex("", "C:\\no-such-program.exe", "", "", kSwHide, none), 32);
  EXPECT_FALSE(none.valid());
}

// The splitting rules are the system's: CommandLineToArgvW gives the same arguments. (A
// doubled quote inside quotes is the one known difference: the splitter keeps the quoted part
// open after it, as the C runtime does, where CommandLineToArgvW closes it.)
TEST(CommandLine, SplitsAsTheSystemDoes) {
  const char* lines[] = {
      R"(a b  c)", R"("a b" c)",          R"(a\"b c)",      R"(a\\"b c" d)",  R"(a\\\"b c)",
      R"(x "" y)", R"(tab	separated)", R"("unclosed b)", R"(back\slash\)", R"(  lead trail  )",
  };
  for (const char* line : lines) {
    // The program name comes first, as CommandLineToArgvW reads it by other rules.
    const std::wstring wide = L"prog " + win32::wide_from_ansi(line);
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(wide.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> expected;
    for (int i = 1; i < count; ++i) expected.push_back(win32::ansi_from_wide(argv[i]));
    LocalFree(argv);
    EXPECT_EQ(split_command_line(line), expected) << line;
  }
}

}  // namespace
