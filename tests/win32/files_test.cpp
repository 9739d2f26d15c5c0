// Paths, folders, the environment and file operations on the system's own file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace {

using namespace platform;

bool ends_with_ignoring_case(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && iequals_ascii(text.substr(text.size() - end.size()), end);
}

// A folder of its own in the temporary folder, removed with its files afterwards.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_folder() + "setlet-win32-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(create_directories(folder_ + "\\sub"));
  }
  void TearDown() override {
    std::vector<directory_entry> entries;
    for (const std::string& dir : {folder_ + "\\sub", folder_}) {
      if (list_directory(dir, entries))
        for (const directory_entry& e : entries)
          if (!(e.attributes & kFileAttributeDirectory)) {
            SetFileAttributesA((dir + "\\" + e.name).c_str(), FILE_ATTRIBUTE_NORMAL);
            delete_file(dir + "\\" + e.name);
          }
      remove_directory(dir);
    }
  }
  std::string path(const std::string& name) const { return folder_ + "\\" + name; }
  std::string folder_;
};

TEST(NativePaths, NeedNoTranslation) {
  EXPECT_EQ(windows_to_host_path("C:\\Windows\\x.txt"), "C:\\Windows\\x.txt");
  EXPECT_EQ(windows_path_status("\\\\server\\share\\x"), 0) << "the system judges network paths";
  EXPECT_TRUE(iequals_ascii(windows_full_path("C:\\a\\.\\b\\..\\c"), "C:\\a\\c"));
  const std::string here = current_directory();
  ASSERT_GE(here.size(), 3u);
  EXPECT_EQ(here[1], ':');
  EXPECT_TRUE(iequals_ascii(windows_full_path("x.txt"),
                            here + (here.back() == '\\' ? "" : "\\") + "x.txt"));
}

TEST(SpecialFolders, ComeFromTheShell) {
  std::string appdata;
  ASSERT_TRUE(special_folder_path(kCsidlAppData, false, appdata));
  EXPECT_EQ(appdata[1], ':');
  EXPECT_TRUE(is_directory(appdata));
  std::string none;
  EXPECT_FALSE(special_folder_path(-1, false, none)) << "no such folder";
  EXPECT_TRUE(ends_with_ignoring_case(system_folder(), "\\system32"));
  EXPECT_TRUE(is_directory(windows_folder()));
  const std::string temp = temp_folder();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_TRUE(is_directory(temp));
}

TEST(Environment, IsTheProcesssOwn) {
  EXPECT_FALSE(get_environment_variable("SETLET_NO_SUCH_VARIABLE"));
  set_environment_variable("SETLET_WIN32_TEST", std::string("value"));
  EXPECT_EQ(get_environment_variable("setlet_win32_test"), "value") << "names ignore case";
  EXPECT_EQ(expand_environment_strings("<%SETLET_WIN32_TEST%|%SETLET_NONE%|%>"),
            "<value|%SETLET_NONE%|%>");
  set_environment_variable("SETLET_WIN32_TEST", std::string());
  EXPECT_EQ(get_environment_variable("SETLET_WIN32_TEST"), "") << "defined and empty";
  set_environment_variable("SETLET_WIN32_TEST", std::nullopt);
  EXPECT_FALSE(get_environment_variable("SETLET_WIN32_TEST"));
  bool found = false;
  for (const auto& [name, value] : machine_environment())
    found = found || iequals_ascii(name, "SystemRoot");
  EXPECT_TRUE(found);
}

TEST_F(ScratchFolder, WholeFilesAreReplacedAtOnce) {
  std::string contents;
  EXPECT_EQ(read_whole_file(path("none.txt"), contents), read_status::missing);
  ASSERT_TRUE(write_whole_file(path("a.txt"), std::string("one\0two\n", 8)));
  ASSERT_EQ(read_whole_file(path("a.txt"), contents), read_status::ok);
  EXPECT_EQ(contents, std::string("one\0two\n", 8)) << "bytes as written, no line-end change";
  ASSERT_TRUE(write_whole_file(path("a.txt"), "new"));
  ASSERT_EQ(read_whole_file(path("a.txt"), contents), read_status::ok);
  EXPECT_EQ(contents, "new");
  EXPECT_FALSE(write_whole_file(path("sub"), "x")) << "a folder is never replaced";
  EXPECT_EQ(read_whole_file(path("sub"), contents), read_status::failed);
}

TEST_F(ScratchFolder, FileOperationsGiveTheSystemsResults) {
  EXPECT_EQ(create_new_file(path("f.txt")), create_outcome::created);
  EXPECT_EQ(create_new_file(path("f.txt")), create_outcome::exists);
  EXPECT_EQ(get_file_attributes(path("sub")) & kFileAttributeDirectory, kFileAttributeDirectory);
  EXPECT_EQ(get_file_attributes(path("none")), kInvalidFileAttributes);

  size_t written = 0;
  ASSERT_TRUE(append_to_file(path("f.txt"), "abc", 3, written));
  ASSERT_TRUE(append_to_file(path("f.txt"), "def", 3, written));
  EXPECT_EQ(written, 3u);
  {
    read_only_file file;
    ASSERT_TRUE(file.open(path("f.txt")));
    EXPECT_EQ(file.size(), 6u);
    char middle[3] = {};
    ASSERT_TRUE(file.read_at(2, middle, 3));
    EXPECT_EQ(std::string(middle, 3), "cde");
    EXPECT_FALSE(file.read_at(4, middle, 3)) << "past the end";
  }
  EXPECT_FALSE(read_only_file().open(path("sub"))) << "folders cannot be opened";

  file_times times;
  ASSERT_TRUE(get_file_times(path("f.txt"), times));
  EXPECT_GT(times.last_write, 116444736000000000ull) << "after 1970";

  // Copies never replace without leave, never copy a file onto itself.
  EXPECT_TRUE(copy_file(path("f.txt"), path("g.txt"), true));
  EXPECT_FALSE(copy_file(path("f.txt"), path("g.txt"), true));
  EXPECT_TRUE(copy_file(path("f.txt"), path("g.txt"), false));
  EXPECT_FALSE(copy_file(path("f.txt"), path("f.txt"), false));
  std::string contents;
  ASSERT_EQ(read_whole_file(path("f.txt"), contents), read_status::ok);
  EXPECT_EQ(contents, "abcdef");

  EXPECT_FALSE(move_file(path("f.txt"), path("g.txt"), 0)) << "the target exists";
  EXPECT_TRUE(move_file(path("f.txt"), path("g.txt"), kMoveFileReplaceExisting));
  EXPECT_FALSE(path_exists(path("f.txt")));

  std::vector<directory_entry> entries;
  ASSERT_TRUE(list_directory(folder_, entries));
  std::vector<std::string> names;
  for (const directory_entry& e : entries) names.push_back(e.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "g.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "sub"), names.end());
  EXPECT_FALSE(list_directory(path("none"), entries));

  EXPECT_FALSE(remove_directory(folder_)) << "not empty";
  EXPECT_FALSE(delete_file(path("sub")));
  EXPECT_TRUE(delete_file(path("g.txt")));
  EXPECT_FALSE(delete_file(path("g.txt")));
}

}  // namespace
