// js.file.target, targeticon and createlnk on the emulated machine: shortcuts on the user's
// desktop and desktop namespace entries in the registry.
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/machine_fixture.h"
#include "modules/file_module.h"
#include "modules/shortcuts.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "values/variant.h"

namespace setlet_test {
namespace {

// Each test gets its own fixture, so module_ is a fresh CObjFile every time, on the emulated
// machine that MachineTest sets up.
class ShortcutsTest : public MachineTest {
 protected:
  // The pointers in texts point into args and stay valid only while args lives. The result starts
  // as a new value, so a method that stores nothing leaves it empty, and the tests check for that
  // with is_empty.
  os::value_ref call(const char* method, const std::vector<std::string>& args) {
    std::vector<const char*> texts;
    for (const std::string& a : args) texts.push_back(a.c_str());
    os::value_ref result = os::new_value();
    module_.InvokeText(module_.GetMethodId(method), texts.data(), static_cast<int>(texts.size()),
                       result);
    return result;
  }
  std::string desktop() {
    std::string path;
    // If the lookup fails, the test is marked failed but carries on, and the path comes back
    // empty.
    EXPECT_TRUE(platform::special_folder_path(platform::kCsidlDesktopDirectory, true, path));
    return path;
  }
  // A value of a key under HKEY_LOCAL_MACHINE in the 64-bit view; "(missing)" when absent.
  std::string machine_value(const std::string& subkey, const std::string& name) {
    platform::reg_key key;
    if (platform::reg_open_key(platform::reg_key::predefined(platform::reg_root::local_machine),
                               subkey, platform::kKeyRead | platform::kKeyWow64_64Key,
                               key) != platform::kErrorSuccess)
      return "(missing)";
    // The buffer starts zeroed and size leaves room for one more byte, so the returned text always
    // ends in a zero even when the value fills the buffer.
    char data[1024] = {};
    uint32_t type = 0, size = sizeof data - 1;
    if (platform::reg_query_value(key, name, &type, data, &size) != platform::kErrorSuccess)
      return "(missing)";
    return data;
  }
  os::CObjFile module_;
};

TEST_F(ShortcutsTest, CreatedShortcutReadsBack) {
  // A third argument of "" still makes a shortcut, named <name>.lnk on the desktop. Its icon
  // defaults to the target at index 0, and its working folder is the target's folder without the
  // trailing backslash: "C:\p\app.exe" gives "C:\p".
  EXPECT_EQ(call("createlnk", {"App", "C:\\p\\app.exe", ""})->to_i8(), 1);
  const std::string link = desktop() + "\\App.lnk";
  platform::shell_link read;
  ASSERT_TRUE(platform::read_shell_link(link, read));
  EXPECT_EQ(read.target, "C:\\p\\app.exe");
  EXPECT_EQ(read.icon_location, "C:\\p\\app.exe");
  EXPECT_EQ(read.icon_index, 0);
  EXPECT_EQ(read.working_folder, "C:\\p");
  // target accepts ".LNK" as a shortcut name, so the extension is matched without regard to case.
  EXPECT_EQ(os::to_text(call("target", {desktop() + "\\App.LNK"})), "C:\\p\\app.exe");

  // An icon with an environment variable is expanded by targeticon only; five arguments make
  // a shortcut (the class id is read only with as_namespace).
  EXPECT_EQ(call("createlnk", {"Tool", "C:\\t.exe", "-a b", "%SystemRoot%\\system32\\shell32.dll",
                               "{00000000-1111-2222-3333-444444444444}"})
                ->to_i8(),
            1);
  EXPECT_EQ(os::to_text(call("targeticon", {desktop() + "\\Tool.lnk"})),
            platform::expand_environment_strings("%SystemRoot%") + "\\system32\\shell32.dll");
  ASSERT_TRUE(platform::read_shell_link(desktop() + "\\Tool.lnk", read));
  EXPECT_EQ(read.arguments, "-a b");
  // For "C:\t.exe" the folder is the drive root, which keeps its backslash: "C:\".
  EXPECT_EQ(read.working_folder, "C:\\");
  // With no sixth argument, createlnk writes no CLSID key under HKEY_LOCAL_MACHINE for this id.
  EXPECT_EQ(machine_value("SOFTWARE\\Classes\\CLSID\\{00000000-1111-2222-3333-444444444444}", ""),
            "(missing)");
}

TEST_F(ShortcutsTest, ReadingResults) {
  // Not a shortcut name: nothing stored; a missing or damaged shortcut: "".
  EXPECT_TRUE(call("target", {"C:\\a.txt"})->is_empty());
  EXPECT_TRUE(call("targeticon", {"C:\\a.txt"})->is_empty());
  // A name ending in .lnk with no file behind it yields an empty string, not an empty value.
  EXPECT_EQ(os::to_text(call("target", {"C:\\none.lnk"})), "");
  EXPECT_TRUE(call("target", {"C:\\none.lnk"})->is_string());
  const std::string junk = scratch_.write("junk.lnk", "not a shortcut at all");
  EXPECT_EQ(os::to_text(call("targeticon", {windows_path(junk)})), "");
  // With only two arguments, createlnk stores nothing.
  EXPECT_TRUE(call("createlnk", {"App", "C:\\p\\app.exe"})->is_empty());
}

TEST_F(ShortcutsTest, NamespaceEntry) {
  const std::string id = "{12345678-1111-2222-3333-444444444444}";
  // The user's shell folder attributes are set only where the key exists.
  platform::reg_key user;
  ASSERT_EQ(
      platform::reg_create_key(
          platform::reg_key::predefined(platform::reg_root::current_user),
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\" + id + "\\ShellFolder",
          platform::kKeyAllAccess | platform::kKeyWow64_64Key, user),
      platform::kErrorSuccess);
  const std::string long_arguments(300, 'a');
  // The sixth argument, "1", turns the call into a desktop namespace entry. The name becomes the
  // default value and the InfoTip, and the icon goes to both DefaultIcon and Shell\Open.
  EXPECT_EQ(call("createlnk", {"Space", "C:\\s\\s.exe", long_arguments, "C:\\s\\s.ico", id, "1"})
                ->to_i8(),
            1);
  const std::string clsid = "SOFTWARE\\Classes\\CLSID\\" + id;
  EXPECT_EQ(machine_value(clsid, ""), "Space");
  EXPECT_EQ(machine_value(clsid, "InfoTip"), "Space");
  EXPECT_EQ(machine_value(clsid + "\\DefaultIcon", ""), "C:\\s\\s.ico");
  EXPECT_EQ(machine_value(clsid + "\\Shell\\Open", "Icon"), "C:\\s\\s.ico");
  const std::string command = machine_value(clsid + "\\Shell\\Open\\Command", "");
  // The command is cut to 259 characters. The quoted target plus a space takes 13, leaving 246 of
  // the 300 'a's.
  EXPECT_EQ(command.size(), 259u);
  EXPECT_EQ(command.substr(0, 15), "\"C:\\s\\s.exe\" aa");
  EXPECT_EQ(machine_value("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\"
                          "NameSpace\\" +
                              id,
                          ""),
            "Space");
  // attributes starts at 1, so reading back 0 proves that the DWORD was actually written as zero.
  uint32_t type = 0, attributes = 1, size = sizeof attributes;
  EXPECT_EQ(platform::reg_query_value(user, "Attributes", &type, &attributes, &size),
            platform::kErrorSuccess);
  EXPECT_EQ(type, platform::kRegDword);
  EXPECT_EQ(attributes, 0u);
  // A namespace entry leaves no .lnk file on the desktop.
  EXPECT_FALSE(std::filesystem::exists(platform::windows_to_host_path(desktop() + "\\Space.lnk")));
}

}  // namespace
}  // namespace setlet_test
