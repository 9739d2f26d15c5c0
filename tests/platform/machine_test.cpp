// Machine settings, special folders, environment variables, INI files, code pages.

#include <filesystem>

#include "machine_fixture.h"
#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/special_folders.h"

namespace fs = std::filesystem;

namespace setlet_test {
namespace {

using namespace platform;

// Gives the fixture's fresh machine a suite name and adds nothing.
class MachineSettingsTest : public MachineTest {};

TEST_F(MachineSettingsTest, NewMachineHasDefaultsInAnEditableFile) {
  ASSERT_TRUE(init_machine());
  const machine_settings s = current_machine_settings();
  EXPECT_EQ(s.major_version, 10u);
  EXPECT_TRUE(s.is_64bit);
  // A new machine defaults to code page 65001 and a 64-bit layout, with no runner set.
  EXPECT_EQ(s.ansi_code_page, 65001u);
  EXPECT_EQ(s.opener, "xdg-open");
  EXPECT_TRUE(s.runner.empty());
  EXPECT_EQ(ansi_code_page(), 65001u);
  std::string text;
  ASSERT_EQ(read_whole_file(machine_settings_path(), text), read_status::ok);
  // The defaults are written out as text, so they can be edited in the file.
  EXPECT_NE(text.find("ansi_code_page=65001"), std::string::npos);
  for (const char* dir : {"drive_c/Windows/system32", "drive_c/Program Files (x86)",
                          "drive_c/ProgramData", "drive_c/Users/Public/Desktop"})
    EXPECT_TRUE(fs::is_directory(fs::path(root_) / dir)) << dir;
  // Drive C is a link under dosdevices, like the drive links the machine's drives are read from.
  EXPECT_TRUE(fs::is_symlink(fs::path(root_) / "dosdevices" / "c:"));
}

TEST_F(MachineSettingsTest, EditedSettingsAreReadAgainOnReload) {
  ASSERT_TRUE(init_machine());
  std::string text;
  ASSERT_EQ(read_whole_file(machine_settings_path(), text), read_status::ok);
  const size_t at = text.find("ansi_code_page=65001");
  // "ansi_code_page=65001" is 20 characters, so exactly that entry is replaced; find must succeed,
  // since replace at npos throws std::out_of_range.
  text.replace(at, 20, "ansi_code_page=936");
  // A second [machine] section with an unparsable value: the setting keeps its default and the
  // load does not fail.
  text += "[machine]\r\nbits=banana\r\n";  // a bad value keeps the default
  ASSERT_TRUE(write_whole_file(machine_settings_path(), text));
  // Settings are cached, so editing the file changes nothing until reload_machine_settings.
  EXPECT_EQ(ansi_code_page(), 65001u);  // kept until reloaded
  reload_machine_settings();
  EXPECT_EQ(ansi_code_page(), 936u);
  EXPECT_TRUE(current_machine_settings().is_64bit);
  // GBK text meets UTF-8 file names.
  EXPECT_EQ(ansi_to_utf8("\xD6\xD0"), "\xE4\xB8\xAD");
  EXPECT_EQ(utf8_to_ansi("\xE4\xB8\xAD"), "\xD6\xD0");
  // 0xD6 opens a two-byte character in code page 936.
  EXPECT_TRUE(is_dbcs_lead_byte(936, 0xD6));
  // Only known setting names can be written.
  EXPECT_FALSE(write_machine_setting("no_such_setting", "1"));
}

TEST_F(MachineSettingsTest, SpecialFoldersFollowTheMachine) {
  // The user name comes from the machine settings, so the expected paths follow whatever default
  // it has.
  const std::string user = current_machine_settings().user_name;
  struct Case {
    int csidl;
    std::string path;
  };
  const Case cases[] = {
      {kCsidlDesktopDirectory, "C:\\Users\\" + user + "\\Desktop"},
      {kCsidlAppData, "C:\\Users\\" + user + "\\AppData\\Roaming"},
      {kCsidlLocalAppData, "C:\\Users\\" + user + "\\AppData\\Local"},
      {kCsidlCommonDesktopDirectory, "C:\\Users\\Public\\Desktop"},
      {kCsidlCommonAppData, "C:\\ProgramData"},
      {kCsidlProgramFiles, "C:\\Program Files (x86)"},
      {kCsidlProgramFilesX86, "C:\\Program Files (x86)"},
      {kCsidlSystem, "C:\\Windows\\SysWOW64"},
      {kCsidlWindows, "C:\\Windows"},
      {kCsidlPersonal, "C:\\Users\\" + user + "\\Documents"},
      {kCsidlProfile, "C:\\Users\\" + user},
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_TRUE(special_folder_path(c.csidl, false, path)) << c.csidl;
    EXPECT_EQ(path, c.path) << c.csidl;
  }
  std::string path;
  // Folders with no path in the file system, and an unknown number, are refused.
  EXPECT_FALSE(special_folder_path(kCsidlPrinters, false, path));
  EXPECT_FALSE(special_folder_path(kCsidlDrives, false, path));
  EXPECT_FALSE(special_folder_path(999, false, path));
  // With the second argument true, the folder exists afterwards.
  ASSERT_TRUE(special_folder_path(kCsidlCookies, true, path));
  EXPECT_TRUE(is_directory(path));
  EXPECT_EQ(system_folder(), "C:\\Windows\\system32");
  // temp_folder ends in a backslash; the temp variable below does not.
  EXPECT_EQ(temp_folder(), "C:\\Users\\" + user + "\\AppData\\Local\\Temp\\");
  EXPECT_TRUE(is_directory(temp_folder()));

  set("bits", "32");
  set("user_name", "Alice");
  // The next lookup already sees bits=32 and the new user name, with no explicit reload in
  // between.
  ASSERT_TRUE(special_folder_path(kCsidlProgramFiles, false, path));
  EXPECT_EQ(path, "C:\\Program Files");
  ASSERT_TRUE(special_folder_path(kCsidlSystem, false, path));
  EXPECT_EQ(path, "C:\\Windows\\system32");
  ASSERT_TRUE(special_folder_path(kCsidlAppData, false, path));
  EXPECT_EQ(path, "C:\\Users\\Alice\\AppData\\Roaming");
}

TEST_F(MachineSettingsTest, EnvironmentComesFromTheMachineThenTheHost) {
  const std::string user = current_machine_settings().user_name;
  // Machine-defined variables come first, and names match without regard to case.
  EXPECT_EQ(get_environment_variable("SystemRoot"), "C:\\Windows");
  EXPECT_EQ(get_environment_variable("WINDIR"), "C:\\Windows");
  EXPECT_EQ(get_environment_variable("temp"), "C:\\Users\\" + user + "\\AppData\\Local\\Temp");
  EXPECT_EQ(get_environment_variable("ProgramFiles"), "C:\\Program Files (x86)");
  EXPECT_EQ(get_environment_variable("ProgramFiles(x86)"), "C:\\Program Files (x86)");
  // ProgramW6432 names the 64-bit folder while ProgramFiles gives the 32-bit one.
  EXPECT_EQ(get_environment_variable("ProgramW6432"), "C:\\Program Files");
  EXPECT_EQ(get_environment_variable("CommonProgramFiles"),
            "C:\\Program Files (x86)\\Common Files");
  EXPECT_EQ(get_environment_variable("ALLUSERSPROFILE"), "C:\\ProgramData");
  EXPECT_EQ(get_environment_variable("PUBLIC"), "C:\\Users\\Public");
  EXPECT_EQ(get_environment_variable("USERPROFILE"), "C:\\Users\\" + user);
  EXPECT_EQ(get_environment_variable("HOMEPATH"), "\\Users\\" + user);
  setenv("SETLET_TEST_HOST_VAR", "from host", 1);
  // A name the machine does not define falls through to the host environment, also without regard
  // to case.
  EXPECT_EQ(get_environment_variable("setlet_test_host_var"), "from host");
  unsetenv("SETLET_TEST_HOST_VAR");
  EXPECT_EQ(get_environment_variable("SETLET_TEST_NO_SUCH_VAR"), std::nullopt);
  set_environment_variable("MyVar", "mine");
  EXPECT_EQ(get_environment_variable("MYVAR"), "mine");
  // Setting nullopt removes the variable.
  set_environment_variable("MyVar", std::nullopt);
  EXPECT_EQ(get_environment_variable("MyVar"), std::nullopt);
}

TEST_F(MachineSettingsTest, ExpandsEnvironmentStringsAsWindowsDoes) {
  set_environment_variable("A", "1");
  set_environment_variable("B", "two");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"%A%", "1"},
      {"%a%\\%b%", "1\\two"},
      {"x%A%y%B%z", "x1ytwoz"},
      {"%NO_SUCH_VAR_X%", "%NO_SUCH_VAR_X%"},
      {"%NO_SUCH_VAR_X%A%", "%NO_SUCH_VAR_X1"},  // the closing '%' may open the next name
      {"100%", "100%"},
      {"%%", "%%"},
      {"%A", "%A"},
      {"%SystemRoot%\\system32", "C:\\Windows\\system32"},
  };
  // Trace of the odd case: NO_SUCH_VAR_X is undefined, so "%NO_SUCH_VAR_X" stays as written, and
  // its closing '%' opens "%A%", which gives 1. An unpaired or empty %...% is left as is.
  for (const Case& c : cases) EXPECT_EQ(expand_environment_strings(c.in), c.out) << c.in;
  // Removed so that later tests in the process do not see A and B.
  set_environment_variable("A", std::nullopt);
  set_environment_variable("B", std::nullopt);
}

TEST_F(MachineSettingsTest, IniFilesFollowTheProfileRules) {
  const std::string file = "C:\\ProgramData\\test.ini";
  // ensure_machine makes the C: tree the INI path resolves into.
  ASSERT_TRUE(ensure_machine());
  ASSERT_TRUE(write_whole_file(file,
                               "; comment\r\n[Main]\r\n  Key = \"quoted value\" \r\nother=1\r\n"
                               "[Second]\r\nk=v\r\n[main]\r\nlate=2\r\n"));
  // Section and key names match without regard to case; spaces around key and value are trimmed
  // and the quotes around the value dropped.
  EXPECT_EQ(ini_read(file, "MAIN", "key"), "quoted value");
  // The later [main] is the same section as [Main]: its keys are found, and ini_sections lists the
  // section once under its first spelling.
  EXPECT_EQ(ini_read(file, "main", "late"), "2");
  EXPECT_EQ(ini_read(file, "Main", "missing"), std::nullopt);
  EXPECT_EQ(ini_read("C:\\ProgramData\\none.ini", "Main", "key"), std::nullopt);
  EXPECT_EQ(ini_sections(file), (std::vector<std::string>{"Main", "Second"}));
  EXPECT_EQ(ini_keys(file, "second"), (std::vector<std::string>{"k"}));

  ASSERT_TRUE(ini_write(file, "Second", "k", "changed"));
  ASSERT_TRUE(ini_write(file, "Second", "added", "3"));
  ASSERT_TRUE(ini_write(file, "New", "n", "4"));
  EXPECT_EQ(ini_read(file, "second", "K"), "changed");
  // New keys are appended after the existing ones of the section.
  EXPECT_EQ(ini_keys(file, "Second"), (std::vector<std::string>{"k", "added"}));
  EXPECT_EQ(ini_read(file, "New", "n"), "4");
  // A nullopt value deletes the key; a nullopt key deletes the whole section.
  ASSERT_TRUE(ini_write(file, "Main", "other", std::nullopt));
  EXPECT_EQ(ini_read(file, "Main", "other"), std::nullopt);
  ASSERT_TRUE(ini_write(file, "Second", std::nullopt, std::nullopt));
  EXPECT_EQ(ini_sections(file), (std::vector<std::string>{"Main", "New"}));
  std::string text;
  ASSERT_EQ(read_whole_file(file, text), read_status::ok);
  // rfind from position 0 tests for a prefix: the comment line is still first.
  EXPECT_EQ(text.rfind("; comment\r\n", 0), 0u);  // other lines are kept
  // A bare file name is in the Windows folder; UTF-16 files are read too.
  ASSERT_TRUE(write_whole_file("C:\\Windows\\wide.ini",
                               "\xFF\xFE" + std::string("[\0s\0]\0\r\0\n\0k\0=\0v\0", 16)));
  // A bare name resolves into C:\Windows, where the file was written.
  EXPECT_EQ(ini_read("wide.ini", "s", "k"), "v");
}

}  // namespace
}  // namespace setlet_test
