/*
 * Tests os::expand_path_variables, which turns a path that holds a %...% token into a folder path
 * taken from the simulated machine, and the tarnsafe_folder helpers, which read a folder from the
 * App Paths registry key. SetUp copies the user name from the machine settings so that expected
 * profile paths can be built. set_app_path writes the registry value that the tarnsafe helpers
 * read back. The tests expect a found folder to be kept until forget_tarnsafe_folder is called, so
 * a test that rewrites the value must call it before reading again.
 */
#include "modules/path_variables.h"

#include "../platform/machine_fixture.h"
#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/special_folders.h"

namespace setlet_test {
namespace {

using namespace platform;

// A path relative to the local-machine root, shared by set_app_path and the code-page test, so
// both write the same key.
constexpr const char* kAppPaths =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tarnsafe.exe";

class PathVariablesTest : public MachineTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, because current_machine_settings is read only after it.
    MachineTest::SetUp();
    user_ = current_machine_settings().user_name;
  }
  // Writes the App Paths value in the given view (0: the program's own 32-bit view).
  void set_app_path(const std::string& folder, uint32_t view = 0) {
    // The view flag is ORed into the access mask; 0 leaves the default view. A failed ASSERT here
    // returns only from this helper, not from the calling test.
    reg_key key;
    ASSERT_EQ(reg_create_key(reg_key::predefined(reg_root::local_machine), kAppPaths,
                             kKeyAllAccess | view, key),
              kErrorSuccess);
    // The size passed counts the terminating NUL, so for "C:\\Elsewhere" it is 12 + 1 = 13 bytes.
    ASSERT_EQ(reg_set_value(key, "Path", kRegSz, folder.c_str(), folder.size() + 1), kErrorSuccess);
  }
  std::string user_;
};

TEST_F(PathVariablesTest, ExpandsOneTokenByTheRules) {
  const std::string profile = "C:\\Users\\" + user_;
  struct Case {
    std::string in;
    std::string out;
  };
  // The table shows the rules: text before a token is dropped ("x", "pre"), "%CSIDL_" must be in
  // capitals while the rest may be in any case, unknown names or names without a folder stay
  // unchanged, a CSIDL token is expanded once and later tokens are kept, plain environment text
  // expands every variable, and the unsuffixed program-files and system names give the 32-bit
  // folders.
  const Case cases[] = {
      {"C:\\plain\\path.txt", "C:\\plain\\path.txt"},
      {"x%desktop%\\a.txt", profile + "\\Desktop\\a.txt"},
      {"%DeskTop%", profile + "\\Desktop"},
      {"%publicdesktop%\\b.lnk", "C:\\Users\\Public\\Desktop\\b.lnk"},
      {"%TEMP%\\a", profile + "\\AppData\\Local\\Temp\\a"},
      {"%CSIDL_NOSUCH%\\a", "%CSIDL_NOSUCH%\\a"},
      {"%CSIDL_APPDATA%\\y", profile + "\\AppData\\Roaming\\y"},
      {"pre%CSIDL_appdata%\\y", profile + "\\AppData\\Roaming\\y"},
      {"%csidl_appdata%\\y", "%csidl_appdata%\\y"},  // only "%CSIDL_" in capitals is a folder
      {"%CSIDL_PROGRAM_FILESX64%\\b", "C:\\Program Files\\b"},
      {"%CSIDL_PROGRAM_FILES%\\b", "C:\\Program Files (x86)\\b"},
      {"%CSIDL_PROGRAM_FILESX86%", "C:\\Program Files (x86)"},
      {"%CSIDL_SYSTEM%", "C:\\Windows\\SysWOW64"},
      {"%CSIDL_SYSTEMX64%\\drivers", "C:\\Windows\\System32\\drivers"},
      {"%CSIDL_USERPINNED%\\TaskBar",
       profile + "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User "
                 "Pinned\\TaskBar"},
      {"%CSIDL_MYDOCUMENTS%\\d", profile + "\\Documents\\d"},
      {"%CSIDL_COMMON_APPDATA%\\Vendor", "C:\\ProgramData\\Vendor"},
      {"%CSIDL_PRINTERS%\\x", "%CSIDL_PRINTERS%\\x"},  // no folder path: plain expansion
      {"%CSIDL_APPDATA%\\%TEMP%", profile + "\\AppData\\Roaming\\%TEMP%"},
      {"%CSIDL_APPDATA", "%CSIDL_APPDATA"},
      {"%SystemRoot%\\x%windir%", "C:\\Windows\\xC:\\Windows"},
      {"100%", "100%"},
  };
  // Streaming c.in names the failing case in the report.
  for (const Case& c : cases) EXPECT_EQ(os::expand_path_variables(c.in), c.out) << c.in;
}

// The profile prefix plus 250 characters makes the TEMP expansion too long for the buffer, so the
// input comes back unchanged. The windir expansion is 11 + 240 = 251 characters and fits.
TEST_F(PathVariablesTest, EnvironmentExpansionLongerThanTheBufferKeepsTheText) {
  const std::string tail(250, 'x');
  const std::string text = "%TEMP%\\" + tail;
  EXPECT_EQ(os::expand_path_variables(text), text);
  const std::string fits = "%windir%\\" + std::string(240, 'y');
  EXPECT_EQ(os::expand_path_variables(fits), "C:\\Windows\\" + std::string(240, 'y'));
}

TEST_F(PathVariablesTest, TarnsafeTokenUsesTheAppPathsValue) {
  // With no App Paths value the token expands to nothing, so only the text after it remains.
  EXPECT_EQ(os::expand_path_variables("%Tarnsafe%\\rozazad\\Reraruza.exe"),
            "\\rozazad\\Reraruza.exe");
  // An empty result is not kept: the later reads in this test still look at the registry.
  EXPECT_TRUE(os::tarnsafe_folder().empty());
  // Only the program's own (32-bit) view counts.
  set_app_path("C:\\Wrong View", kKeyWow64_64Key);
  EXPECT_TRUE(os::tarnsafe_folder().empty());
  set_app_path("C:\\Program Files (x86)\\TarnSafe");
  EXPECT_EQ(os::expand_path_variables("before%TARNSAFE%\\rozazad\\Reraruza.exe"),
            "C:\\Program Files (x86)\\TarnSafe\\rozazad\\Reraruza.exe");
  EXPECT_EQ(os::tarnsafe_folder(), u"C:\\Program Files (x86)\\TarnSafe");
  // Once found it is kept for the process.
  set_app_path("C:\\Elsewhere");
  EXPECT_EQ(os::tarnsafe_folder(), u"C:\\Program Files (x86)\\TarnSafe");
  os::forget_tarnsafe_folder();
  EXPECT_EQ(os::tarnsafe_folder(), u"C:\\Elsewhere");
  // A value longer than 259 characters does not fit the buffer it is read into.
  set_app_path("C:\\" + std::string(257, 'l'));
  os::forget_tarnsafe_folder();
  EXPECT_TRUE(os::tarnsafe_folder().empty());
}

TEST_F(PathVariablesTest, TarnsafeFolderTextIsConvertedToTheAnsiCodePage) {
  set("ansi_code_page", "936");
  reg_key key;
  ASSERT_EQ(reg_create_key_utf8(reg_key::predefined(reg_root::local_machine), kAppPaths,
                                kKeyAllAccess, key),
            kErrorSuccess);
  const std::string utf8 = "C:\\\xE5\xAE\x89\xE5\x85\xA8";  // C:\安全
  // The value is written as raw UTF-16 bytes, with two zero bytes as the UTF-16 terminator.
  ASSERT_EQ(
      reg_set_value_raw(key, "Path", kRegSz, utf16_bytes_from_utf8(utf8) + std::string(2, '\0')),
      kErrorSuccess);
  // The expected bytes are the folder converted from UTF-16 into code page 936, followed by the
  // joined "\\a".
  EXPECT_EQ(os::expand_path_variables("%Tarnsafe%\\a"), "C:\\\xB0\xB2\xC8\xAB\\a");
}

TEST(TarnsafeFromProgram, FollowsTheFolderNamesExactly) {
  struct Case {
    std::u16string program;
    std::u16string folder;
  };
  // The cases expect exact-case matching. Under "Appbay" the folder is the parent of Appbay, and
  // under "Brisk" it is two levels up (C:\\Q\\Brisk gives C:\\). Otherwise it is the nearest
  // "TarnSafe" ancestor. A lowercase name, or a path without any of these names, gives an empty
  // folder.
  const Case cases[] = {
      {u"C:\\P\\TarnSafe\\Appbay\\AppbayMain.exe", u"C:\\P\\TarnSafe"},
      {u"C:\\P\\Other\\Appbay\\x.exe", u"C:\\P\\Other"},
      {u"C:\\P\\appbay\\x.exe", u""},
      {u"C:\\P\\TarnSafe\\appbay\\x.exe", u"C:\\P\\TarnSafe"},
      {u"C:\\P\\TarnSafe\\x.exe", u"C:\\P\\TarnSafe"},
      {u"C:\\P\\tarnsafe\\x.exe", u""},
      {u"C:\\P\\TarnSafe\\Sub\\Brisk\\x.exe", u"C:\\P\\TarnSafe"},
      {u"C:\\Q\\Brisk\\x.exe", u"C:\\"},
      {u"C:\\P\\TarnSafe\\Other\\x.exe", u"C:\\P\\TarnSafe"},
      {u"C:\\P\\Other\\x.exe", u""},
      {u"x.exe", u""},
  };
  for (const Case& c : cases) {
    std::string narrow;
    // The narrow copy serves only the failure message.
    wide_to_narrow(c.program, kCodePageUtf8, narrow);
    EXPECT_EQ(os::tarnsafe_folder_from_program(c.program), c.folder) << narrow;
  }
}

TEST_F(PathVariablesTest, TarnsafeFileJoinsWithTheFolder) {
  // With no folder found, the name comes back unchanged.
  EXPECT_EQ(os::tarnsafe_file(u"TarnBase.dll"), u"TarnBase.dll");
  set_app_path("C:/Program Files (x86)/TarnSafe");
  EXPECT_EQ(os::tarnsafe_file(u"TarnBase.dll"), u"C:\\Program Files (x86)\\TarnSafe\\TarnBase.dll");
  // Forward slashes become backslashes and leading separators are dropped before joining.
  EXPECT_EQ(os::tarnsafe_file(u"\\\\Appbay/AppbayMain.exe"),
            u"C:\\Program Files (x86)\\TarnSafe\\Appbay\\AppbayMain.exe");
  // ".." climbs out of the folder and "." is removed, so the result lies beside TarnSafe.
  EXPECT_EQ(os::tarnsafe_file(u"..\\Other\\.\\x.dll"), u"C:\\Program Files (x86)\\Other\\x.dll");
  // An absolute path is returned as given.
  EXPECT_EQ(os::tarnsafe_file(u"D:\\abs.dll"), u"D:\\abs.dll");
}

}  // namespace
}  // namespace setlet_test
