// The setlet-machine tool, used from the command line as a new user would.

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "machine_fixture.h"

namespace fs = std::filesystem;

namespace setlet_test {
namespace {

class SetletMachineTool : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    tool_ = tool_path();
    if (!fs::exists(tool_)) GTEST_SKIP() << "setlet-machine is not built";
  }
  ProcessResult run(const std::string& args) {
    return run_command("SETLET_ROOT=" + shell_quote(root_) + " " + shell_quote(tool_) + " " + args +
                       " 2>&1 </dev/null");
  }
  std::string tool_;
};

TEST_F(SetletMachineTool, InitInfoAndPaths) {
  ProcessResult r = run("init");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, root_ + "\n");
  EXPECT_TRUE(fs::is_directory(root_ + "/drive_c/Windows/system32"));
  EXPECT_TRUE(fs::exists(root_ + "/registry.db"));
  r = run("info");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("drive C: " + root_ + "/drive_c"), std::string::npos) << r.out;
  r = run("path 'c:\\WINDOWS\\System32\\new.dll' 'Z:\\etc'");
  EXPECT_EQ(r.out, root_ + "/drive_c/Windows/system32/new.dll\n/etc\n");
  r = run("path --windows " + shell_quote(root_ + "/drive_c/Program Files") + " /usr");
  EXPECT_EQ(r.out, "C:\\Program Files\nZ:\\usr\n");
  r = run("set ansi_code_page 936");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(run("info").out.find("ANSI code page 936"), std::string::npos);
  EXPECT_NE(run("set nonsense 1").exit_code, 0);
}

TEST_F(SetletMachineTool, RegAddQueryDelete) {
  ProcessResult r = run("reg add 'HKLM\\SOFTWARE\\Example' /v Name /d 'hello world'");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(run("reg add 'HKLM\\SOFTWARE\\Example' /v Count /t REG_DWORD /d 0x2a").exit_code, 0);
  EXPECT_EQ(run("reg add 'HKLM\\SOFTWARE\\Example' /v List /t REG_MULTI_SZ /d 'a\\0b'").exit_code,
            0);
  EXPECT_EQ(run("reg add 'HKLM\\SOFTWARE\\Example\\Sub' /ve /d def").exit_code, 0);
  r = run("reg query 'hklm\\software\\example'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("    Name    REG_SZ    hello world\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Count    REG_DWORD    0x2a\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    List    REG_MULTI_SZ    a\\0b\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\Sub\n"), std::string::npos) << r.out;
  r = run("reg query 'HKLM\\SOFTWARE\\Example' /s");
  EXPECT_NE(r.out.find("    (Default)    REG_SZ    def\n"), std::string::npos) << r.out;
  // Like reg.exe this is the 64-bit view; the 32-bit program's view does not see the key.
  EXPECT_NE(run("reg query 'HKLM\\SOFTWARE\\Example' /reg:32").exit_code, 0);
  EXPECT_NE(run("reg add 'HKLM\\SOFTWARE\\Example' /v Name /d again").exit_code, 0);
  EXPECT_EQ(run("reg add 'HKLM\\SOFTWARE\\Example' /v Name /d again /f").exit_code, 0);
  EXPECT_NE(run("reg add 'HKLM\\SOFTWARE\\Example' /v N /t REG_DWORD /d nan").exit_code, 0);
  EXPECT_NE(run("reg add 'HKX\\Nope'").exit_code, 0);

  EXPECT_NE(run("reg delete 'HKLM\\SOFTWARE\\Example'").exit_code, 0);  // needs /f
  EXPECT_EQ(run("reg delete 'HKLM\\SOFTWARE\\Example' /v Count /f").exit_code, 0);
  EXPECT_EQ(run("reg query 'HKLM\\SOFTWARE\\Example' /v Count").exit_code, 1);
  EXPECT_EQ(run("reg delete 'HKLM\\SOFTWARE\\Example' /f").exit_code, 0);
  r = run("reg query 'HKLM\\SOFTWARE\\Example'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("unable to find"), std::string::npos) << r.out;
}

TEST_F(SetletMachineTool, RegExportAndImport) {
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Vendor' /v Path /d 'C:\\Vendor'").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Vendor\\Deep' /v Bin /t REG_BINARY /d 00ff10").exit_code,
            0);
  const std::string file = scratch_.file("vendor.reg");
  ProcessResult r = run("reg export 'HKCU\\Software\\Vendor' " + shell_quote(file));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(run("reg export 'HKCU\\Software\\Vendor' " + shell_quote(file)).exit_code, 0);
  EXPECT_EQ(run("reg export 'HKCU\\Software\\Vendor' " + shell_quote(file) + " /y").exit_code, 0);
  ASSERT_EQ(run("reg delete 'HKCU\\Software\\Vendor' /f").exit_code, 0);
  r = run("reg import " + shell_quote(file));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  r = run("reg query 'HKCU\\Software\\Vendor' /s");
  EXPECT_NE(r.out.find("    Path    REG_SZ    C:\\Vendor\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Bin    REG_BINARY    00FF10\n"), std::string::npos) << r.out;

  const std::string bad =
      scratch_.write("bad.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\nnope\r\n");
  r = run("reg import " + shell_quote(bad));
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out;
  EXPECT_NE(run("reg import /no/such/file.reg").exit_code, 0);
}

TEST_F(SetletMachineTool, HelpVersionAndUsageErrors) {
  for (const char* args : {"--help", "init --help", "path --help", "reg --help", "reg add /?",
                           "reg query --help", "reg delete --help", "reg import --help",
                           "reg export --help", "set --help", "info --help"}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << args;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << args << r.out;
  }
  EXPECT_EQ(run("--version").out.rfind("setlet-machine ", 0), 0u);
  EXPECT_NE(run("").exit_code, 0);
  EXPECT_NE(run("frobnicate").exit_code, 0);
  EXPECT_NE(run("reg frobnicate").exit_code, 0);
  EXPECT_NE(run("reg query").exit_code, 0);
  EXPECT_NE(run("path").exit_code, 0);
}

}  // namespace
}  // namespace setlet_test
