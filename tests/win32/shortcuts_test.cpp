// Shortcuts on the Windows build: files the shell makes read by our own format reader, files
// our writer makes loaded by the shell, and js.file's shortcut methods through the shell.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/file_module.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "support/test_support.h"
#include "values/variant.h"

namespace {

using namespace setlet_test;
namespace format = platform::shell_link_format;

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(Win32Shortcuts, ShellMadeShortcutReadsWithOurReader) {
  ScratchDir scratch;
  std::filesystem::create_directories(scratch.path() / "app");
  const std::string target = (scratch.path() / "app" / "tool.exe").string();
  // The target is given content, so a real file sits at the path the link names.
  scratch.write("app/tool.exe", "MZ");
  platform::shell_link link;
  link.target = target;
  link.arguments = "-x \"y z\"";
  link.working_folder = (scratch.path() / "app").string();
  // The icon location is passed with its environment variable unexpanded.
  link.icon_location = "%SystemRoot%\\system32\\shell32.dll";
  link.icon_index = 4;
  const std::string file = scratch.file("made.lnk");
  ASSERT_TRUE(platform::write_shell_link(file, link));
  const std::optional<format::parsed_link> parsed = format::parse(bytes_of(file));
  ASSERT_TRUE(parsed);
  std::string ours;
  // target_of is given an empty second argument, and its result is narrowed one unit at a time, so
  // the comparison holds only for ASCII paths; it ignores case.
  std::u16string wide = format::target_of(*parsed, u"");
  ours.assign(wide.begin(), wide.end());
  EXPECT_TRUE(_stricmp(ours.c_str(), target.c_str()) == 0) << ours;
  EXPECT_EQ(parsed->arguments, u"-x \"y z\"");
  EXPECT_EQ(parsed->icon_index, 4);
}

TEST(Win32Shortcuts, OurWriterIsReadByTheShell) {
  ScratchDir scratch;
  const std::vector<uint8_t> file =
      format::build(u"C:\\windows\\notepad.exe", u"C:\\windows", u"readme.txt",
                    u"C:\\windows\\system32\\shell32.dll", 2);
  const std::string path = scratch.write("ours.lnk", std::string(file.begin(), file.end()));
  platform::shell_link read;
  // The shell loads the file that our writer produced.
  ASSERT_TRUE(platform::read_shell_link(path, read));
  EXPECT_TRUE(_stricmp(read.target.c_str(), "C:\\windows\\notepad.exe") == 0) << read.target;
  EXPECT_EQ(read.arguments, "readme.txt");
  EXPECT_TRUE(_stricmp(read.working_folder.c_str(), "C:\\windows") == 0) << read.working_folder;
  EXPECT_EQ(read.icon_index, 2);
}

TEST(Win32Shortcuts, ModuleMethods) {
  os::CObjFile module;
  // InvokeText takes the arguments as C strings.
  auto call = [&](const char* method, std::vector<const char*> args) {
    os::value_ref result = os::new_value();
    module.InvokeText(module.GetMethodId(method), args.data(), static_cast<int>(args.size()),
                      result);
    return result;
  };
  std::string desktop;
  // createlnk given a plain name puts the link on the desktop as name.LNK, which is the path built
  // here for the later calls and for cleanup.
  ASSERT_TRUE(platform::special_folder_path(platform::kCsidlDesktopDirectory, true, desktop));
  const std::string name = "setlet-test-" + std::to_string(GetCurrentProcessId());
  const std::string link = desktop + "\\" + name + ".LNK";
  EXPECT_EQ(call("createlnk", {name.c_str(), "C:\\windows\\notepad.exe", "",
                               "%SystemRoot%\\system32\\shell32.dll"})
                ->to_i8(),
            1);
  EXPECT_TRUE(_stricmp(os::to_text(call("target", {link.c_str()})).c_str(),
                       "C:\\windows\\notepad.exe") == 0);
  char expanded[MAX_PATH];
  ExpandEnvironmentStringsA("%SystemRoot%\\system32\\shell32.dll", expanded, MAX_PATH);
  // targeticon gives the icon location with its environment variables expanded, compared with the
  // system's own expansion.
  EXPECT_EQ(os::to_text(call("targeticon", {link.c_str()})), expanded);
  // The link is deleted before the calls on paths that are not links, so the desktop is left as it
  // was.
  DeleteFileA(link.c_str());
  // A path that is not a link gives an empty value, while a missing .lnk gives empty text.
  EXPECT_TRUE(call("target", {"C:\\a.txt"})->is_empty());
  EXPECT_EQ(os::to_text(call("target", {"C:\\none.lnk"})), "");
}

TEST(Win32Shortcuts, NamespaceEntryInTheMachinesRegistry) {
  os::CObjFile module;
  const std::string id =
      "{5E71E7A0-0000-4000-8000-" + std::to_string(100000000000 + GetCurrentProcessId()) + "}";
  // With a class id and "1" as its fifth and sixth arguments, createlnk writes a namespace entry
  // in the machine's registry; the checks below read it back.
  std::vector<const char*> args = {"Space", "C:\\s\\s.exe", "-x", "C:\\s\\s.ico", id.c_str(), "1"};
  os::value_ref result = os::new_value();
  module.InvokeText(module.GetMethodId("createlnk"), args.data(), 6, result);
  EXPECT_EQ(result->to_i8(), 1);
  // This reads from the 64-bit view of HKLM; a null name reads the key's default value, and the
  // size is one less than the buffer so the zeroed last byte ends the string.
  auto value = [](const std::string& key, const char* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened) !=
        ERROR_SUCCESS)
      return std::string("(missing)");
    char data[512] = {};
    DWORD size = sizeof data - 1;
    const LSTATUS status =
        RegQueryValueExA(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS ? std::string(data) : std::string("(missing)");
  };
  const std::string clsid = "SOFTWARE\\Classes\\CLSID\\" + id;
  EXPECT_EQ(value(clsid, "InfoTip"), "Space");
  // The open command is the quoted program path followed by its arguments.
  EXPECT_EQ(value(clsid + "\\Shell\\Open\\Command", nullptr), "\"C:\\s\\s.exe\" -x");
  const std::string name_space =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\" + id;
  EXPECT_EQ(value(name_space, nullptr), "Space");
  // Cleanup removes the id's tree under both parents in the 64-bit view, and failures are ignored.
  for (const std::string& parent :
       {std::string("SOFTWARE\\Classes\\CLSID"),
        std::string(
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace")}) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      &opened) == ERROR_SUCCESS) {
      RegDeleteTreeA(opened, id.c_str());
      RegCloseKey(opened);
    }
  }
}

}  // namespace
