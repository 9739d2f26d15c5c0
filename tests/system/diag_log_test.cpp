// The diagnostic log: its configuration file beside the program, the level's two outputs,
// the module filter and the length of a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/special_folders.h"
#include "support/test_support.h"
#include "system/diag_log.h"

namespace {

using setlet_test::read_host_file;

using setlet_test::DebugCapture;
using setlet_test::ScratchDir;
using setlet_test::windows_path;

// A program file "setup.exe" in a scratch folder, with `ini` as its xLogConfig.ini.
struct program_beside_config {
  // The program path is handed over in Windows form, the form the engine takes paths in; the
  // config it reads is the xLogConfig.ini written beside it in the same scratch folder.
  explicit program_beside_config(const std::string& ini) {
    dir.write("xLogConfig.ini", ini);
    program = windows_path(dir.write("setup.exe", "MZ"));
  }
  ScratchDir dir;
  std::string program;
};

// Widens each ASCII byte to two bytes, low byte first, the way the log file stores its lines; for
// example "ab" becomes 'a', 0, 'b', 0.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// Each case writes a fresh config and reads back only the level; an empty file and a section for
// another program both leave it at 0.
TEST(DiagLog, LevelComesFromTheProgramSectionAndStarOverridesIt) {
  struct Case {
    const char* ini;
    int level;
  } cases[] = {
      {"", 0},
      {"[setup.exe]\nlog=3\n", 3},
      {"[setup.exe]\nlog=3\n[*]\nlog=1\n", 1},  // "*" wins over the program's own section
      {"[*]\nlog=2\n", 2},
      {"[other.exe]\nlog=3\n", 0},
      {"[SETUP.EXE]\nlog=1x\n", 1},  // names without case; leading digits count
  };
  for (const Case& c : cases) {
    program_beside_config p(c.ini);
    EXPECT_EQ(os::read_diag_log_config(p.program).level, c.level) << c.ini;
  }
}

TEST(DiagLog, DebuggerOutputOnlyWithBitZero) {
  // The "*" section brings the level down to 1. Level 1 (bit 0) turns on only debugger output,
  // while level 2 (bit 1) turns on only file output, as the last test shows.
  program_beside_config p("[setup.exe]\nlog=3\n[*]\nlog=1\n");
  os::CxLogger log(os::read_diag_log_config(p.program));
  EXPECT_TRUE(log.debugger_output());
  EXPECT_FALSE(log.file_output());
  DebugCapture capture;
  // The module name goes in brackets before the text, and every line ends with CR LF.
  log.write("proxy", "hkcu enable ie proxy:%d", 1);
  EXPECT_EQ(capture.joined(), "[proxy] hkcu enable ie proxy:1\r\n");

  // A default-built config writes nothing. The capture is cleared first so that the earlier line
  // does not count.
  os::CxLogger silent(os::diag_log_config{});
  capture.clear();
  silent.write("proxy", "nothing");
  EXPECT_EQ(capture.joined(), "");
}

TEST(DiagLog, FilterKeepsOnlyTheModulesItNames) {
  program_beside_config p("[setup.exe]\nlog=1\nfilter=proxy\n");
  os::CxLogger log(os::read_diag_log_config(p.program));
  DebugCapture capture;
  // Of these three, only "proxy" passes: "EasyCurl" is not named in the filter, and "Proxy"
  // differs from it in case.
  log.write("EasyCurl", "Curl_easy_perform return %d", 7);
  log.write("proxy", "kept");
  log.write("Proxy", "the filter compares with case");
  EXPECT_EQ(capture.joined(), "[proxy] kept\r\n");
}

TEST(DiagLog, LongMessageIsCutAndStillEndsTheLine) {
  os::diag_log_config config;
  config.level = 1;
  os::CxLogger log(config);
  DebugCapture capture;
  const std::string long_text(5000, 'x');
  log.write("m", "%s", long_text.c_str());
  // kMaxMessage caps only the formatted text. The "[m] " prefix and the CR LF are added outside
  // that limit, so the 5000 x's shrink to kMaxMessage x's and the line still ends.
  EXPECT_EQ(capture.joined(), "[m] " + std::string(os::CxLogger::kMaxMessage, 'x') + "\r\n");
}

TEST(DiagLog, FileOutputAppendsUtf16LinesInTheApplicationDataFolder) {
  program_beside_config p("[setup.exe]\nlog=2\nLogDirName=SetletDiagTest\n");
  const os::diag_log_config config = os::read_diag_log_config(p.program);
  std::string app_data;
  ASSERT_TRUE(platform::special_folder_path(platform::kCsidlAppData, false, app_data));
  // The path is the application data folder, then LogDirName, then Logs, then the program's file
  // name with ".log" added.
  EXPECT_EQ(config.log_file, app_data + "\\SetletDiagTest\\Logs\\setup.exe.log");
  const std::string host_file = platform::windows_to_host_path(config.log_file);
  // Starting from no file lets the checks below count every line from the beginning.
  std::filesystem::remove(host_file);
  {
    os::CxLogger log(config);
    ASSERT_TRUE(log.file_output());
    EXPECT_FALSE(log.debugger_output());
    log.write("EasyCurl", "first %s", "line");
  }
  {
    os::CxLogger log(config);  // a second run appends
    std::vector<std::thread> writers;
    // Four threads write 50 lines each, 200 in all, through one logger at the same time.
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&log] {
        for (int i = 0; i < 50; ++i) log.write("w", "%d", 7);
      });
    for (std::thread& w : writers) w.join();
  }
  const std::string contents = read_host_file(host_file);
  const std::string first = utf16le("[EasyCurl] first line\r\n");
  // The first logger's line must still lead the file, which shows that the second logger appended
  // rather than starting the file over.
  ASSERT_EQ(contents.substr(0, first.size()), first);
  std::string rest;
  for (int i = 0; i < 200; ++i) rest += utf16le("[w] 7\r\n");
  EXPECT_EQ(contents.substr(first.size()), rest);  // whole lines, never interleaved
  // Removes the SetletDiagTest folder, two levels above the log file, because it lies outside the
  // scratch folder.
  std::filesystem::remove_all(std::filesystem::path(host_file).parent_path().parent_path());
}

}  // namespace
