// Paths, folders, the environment and file operations on the system's own file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace {

using namespace platform;

// Compares only the tail, ignoring ASCII case; a text shorter than the ending fails before substr
// is reached.
bool ends_with_ignoring_case(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && iequals_ascii(text.substr(text.size() - end.size()), end);
}

// A folder of its own in the temporary folder, removed with its files afterwards.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // temp_folder ends in a separator, so the name is simply appended; the process id keeps
    // parallel runs apart.
    folder_ = temp_folder() + "setlet-win32-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(create_directories(folder_ + "\\sub"));
  }
  void TearDown() override {
    // The hook is cleared first: hooks set by tests capture their locals by reference, and the
    // removal below walks folders again.
    set_folder_walk_hook(nullptr);
    std::vector<directory_entry> entries;
    for (const std::string& dir : {folder_ + "\\sub", folder_}) {
      if (list_directory(dir, entries))
        for (const directory_entry& e : entries)
          if (!(e.attributes & kFileAttributeDirectory)) {
            // The read-only attribute is cleared before deleting, since a read-only file makes the
            // delete fail.
            SetFileAttributesA((dir + "\\" + e.name).c_str(), FILE_ATTRIBUTE_NORMAL);
            delete_file(dir + "\\" + e.name);
          }
      remove_directory(dir);
    }
    // Files in folders deeper than "sub" are not deleted by the loop, so the tree removal takes
    // whatever is left.
    remove_folder_tree(folder_);  // whatever a test left deeper down
  }
  std::string path(const std::string& name) const { return folder_ + "\\" + name; }
  std::string folder_;
};

TEST(NativePaths, NeedNoTranslation) {
  EXPECT_EQ(windows_to_host_path("C:\\Windows\\x.txt"), "C:\\Windows\\x.txt");
  // A network path is passed on as it stands, and status 0 leaves the judgement to the system.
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
  // The false argument asks for no folder to be created; AppData exists anyway, so the path starts
  // with a drive letter.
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
  // Passing a string sets the variable; an empty string keeps it defined but empty, and
  // std::nullopt removes it.
  set_environment_variable("SETLET_WIN32_TEST", std::string("value"));
  EXPECT_EQ(get_environment_variable("setlet_win32_test"), "value") << "names ignore case";
  // A defined name is replaced; an undefined one and a lone '%' stay as written.
  EXPECT_EQ(expand_environment_strings("<%SETLET_WIN32_TEST%|%SETLET_NONE%|%>"),
            "<value|%SETLET_NONE%|%>");
  set_environment_variable("SETLET_WIN32_TEST", std::string());
  EXPECT_EQ(get_environment_variable("SETLET_WIN32_TEST"), "") << "defined and empty";
  set_environment_variable("SETLET_WIN32_TEST", std::nullopt);
  EXPECT_FALSE(get_environment_variable("SETLET_WIN32_TEST"));
  bool found = false;
  // SystemRoot is present on every Windows machine, so its absence would mean the machine
  // environment was not read.
  for (const auto& [name, value] : machine_environment())
    found = found || iequals_ascii(name, "SystemRoot");
  EXPECT_TRUE(found);
}

TEST_F(ScratchFolder, WholeFilesAreReplacedAtOnce) {
  std::string contents;
  // A missing file is reported as missing, apart from other failures such as reading a folder,
  // which gives failed.
  EXPECT_EQ(read_whole_file(path("none.txt"), contents), read_status::missing);
  ASSERT_TRUE(write_whole_file(path("a.txt"), std::string("one\0two\n", 8)));
  ASSERT_EQ(read_whole_file(path("a.txt"), contents), read_status::ok);
  EXPECT_EQ(contents, std::string("one\0two\n", 8)) << "bytes as written, no line-end change";
  ASSERT_TRUE(write_whole_file(path("a.txt"), "new"));
  ASSERT_EQ(read_whole_file(path("a.txt"), contents), read_status::ok);
  EXPECT_EQ(contents, "new");
  // Writing over a folder fails and leaves it in place.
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
  // written reports only the last call, 3, not the total of 6 in the file.
  EXPECT_EQ(written, 3u);
  {
    read_only_file file;
    ASSERT_TRUE(file.open(path("f.txt")));
    EXPECT_EQ(file.size(), 6u);
    char middle[3] = {};
    ASSERT_TRUE(file.read_at(2, middle, 3));
    EXPECT_EQ(std::string(middle, 3), "cde");
    // Unlike the stream's read_at, this one fails when fewer bytes remain than asked: only 2
    // follow offset 4.
    EXPECT_FALSE(file.read_at(4, middle, 3)) << "past the end";
  }
  EXPECT_FALSE(read_only_file().open(path("sub"))) << "folders cannot be opened";

  file_times times;
  ASSERT_TRUE(get_file_times(path("f.txt"), times));
  // The times are FILETIME ticks of 100 ns since 1601; that constant is the tick count at the
  // start of 1970.
  EXPECT_GT(times.last_write, 116444736000000000ull) << "after 1970";

  // Copies never replace without leave, never copy a file onto itself.
  EXPECT_TRUE(copy_file(path("f.txt"), path("g.txt"), true));
  // true means fail when the target exists, so this second copy is refused.
  EXPECT_FALSE(copy_file(path("f.txt"), path("g.txt"), true));
  EXPECT_TRUE(copy_file(path("f.txt"), path("g.txt"), false));
  // A copy onto itself fails and the source keeps its six bytes, as the read below confirms.
  EXPECT_FALSE(copy_file(path("f.txt"), path("f.txt"), false));
  std::string contents;
  ASSERT_EQ(read_whole_file(path("f.txt"), contents), read_status::ok);
  EXPECT_EQ(contents, "abcdef");

  // Flag 0 refuses an existing target; kMoveFileReplaceExisting replaces it and removes the source
  // name.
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

  // A folder that still has entries cannot be removed, and delete_file refuses a folder.
  EXPECT_FALSE(remove_directory(folder_)) << "not empty";
  EXPECT_FALSE(delete_file(path("sub")));
  EXPECT_TRUE(delete_file(path("g.txt")));
  EXPECT_FALSE(delete_file(path("g.txt")));
}

// Every rule reads a path through one normalisation that knows the device prefixes.
TEST(PathRules, KnowDrivesRootsHoweverSpelled) {
  // Each spelling, whether with forward slashes, the device prefixes, a missing trailing
  // separator, "." or "..", normalises to a drive root.
  for (const char* root : {"C:\\", "c:/", "\\\\?\\C:\\", "\\\\.\\C:\\", "\\\\?\\C:", "\\\\?\\C:\\.",
                           "\\\\?\\c:\\Windows\\..", "//?/C:/", "\\??\\C:\\",
                           "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\"}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(names_volume_root(root));
  }
  // A folder below a root is no root, even behind the "\\\\?\\" prefix.
  EXPECT_FALSE(names_volume_root(temp_folder()));
  EXPECT_FALSE(names_volume_root("\\\\?\\" + windows_folder()));
  EXPECT_TRUE(iequals_ascii(windows_full_path("\\\\?\\C:\\a\\..\\b"), "C:\\b"));
  EXPECT_TRUE(iequals_ascii(windows_full_path("//?/c:/x/./y"), "C:\\x\\y"));
}

// Drops "." and ".." and sorts, so whole listings can be compared as vectors.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<directory_entry> entries;
  std::vector<std::string> names;
  if (list_directory(folder, entries))
    for (const directory_entry& e : entries)
      if (e.name != "." && e.name != "..") names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

bool write_text(const std::string& path, const std::string& text) {
  size_t written = 0;
  // A short write counts as a failure, since only all of the text is wanted.
  return append_to_file(path, text.data(), text.size(), written) && written == text.size();
}

TEST_F(ScratchFolder, RemovesFolderTreesThroughOpenHandles) {
  ASSERT_TRUE(create_directories(path("tree\\a\\b")));
  ASSERT_TRUE(write_text(path("tree\\a\\b\\f.txt"), "x"));
  ASSERT_TRUE(write_text(path("tree\\top.txt"), "x"));
  std::vector<std::string> listed;
  set_folder_walk_hook([&](const std::string& folder) { listed.push_back(folder); });
  EXPECT_TRUE(remove_folder_tree(path("tree")));
  EXPECT_FALSE(path_exists(path("tree")));
  // The hook runs once for each listed folder: tree, tree\a and tree\a\b.
  EXPECT_EQ(listed.size(), 3u);
  // A read-only file ends the walk, as DeleteFile refuses it; a name starting with '.' stays.
  ASSERT_TRUE(create_directories(path("kept\\sub")));
  ASSERT_TRUE(write_text(path("kept\\sub\\ro.txt"), "x"));
  ASSERT_TRUE(SetFileAttributesA(path("kept\\sub\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(remove_folder_tree(path("kept")));
  EXPECT_TRUE(path_exists(path("kept\\sub\\ro.txt")));
  ASSERT_TRUE(SetFileAttributesA(path("kept\\sub\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(write_text(path("kept\\.dot"), "x"));
  // ".dot" is left in place, so removal reports false; the emptied "sub" has already gone, leaving
  // only ".dot".
  EXPECT_FALSE(remove_folder_tree(path("kept")));
  EXPECT_EQ(names_in(path("kept")), std::vector<std::string>{".dot"});
  // A path naming a file is refused rather than deleted.
  EXPECT_FALSE(remove_folder_tree(path("kept\\.dot"))) << "a file is no folder";
  EXPECT_TRUE(delete_file(path("kept\\.dot")));
  EXPECT_TRUE(remove_folder_tree(path("kept")));
}

// A folder swapped for a link to an outside folder once the walk has listed it: the outside
// folder's files stay.
TEST_F(ScratchFolder, AFolderSwappedForALinkIsNeverEntered) {
  ASSERT_TRUE(create_directories(path("outside")));
  ASSERT_TRUE(write_text(path("outside\\f.txt"), "precious"));
  ASSERT_TRUE(create_directories(path("tree\\sub")));
  ASSERT_TRUE(write_text(path("tree\\sub\\f.txt"), "x"));
  const std::wstring probe = std::wstring(folder_.begin(), folder_.end()) + L"\\probe";
  // The probe link checks whether this account may create symbolic links; it is removed right
  // away.
  if (!CreateSymbolicLinkW(probe.c_str(), std::wstring(folder_.begin(), folder_.end()).c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY))
    GTEST_SKIP() << "no symbolic links here";
  RemoveDirectoryW(probe.c_str());
  bool swapped = false;
  const std::string sub = path("tree\\sub");
  set_folder_walk_hook([&](const std::string& folder) {
    // The swap happens only once, when the walk lists "sub": the real folder is renamed and a link
    // to "outside" takes its name.
    if (swapped || !iequals_ascii(folder.substr(folder.size() - 4), "\\sub")) return;
    swapped =
        MoveFileA(sub.c_str(), (sub + "-moved").c_str()) &&
        CreateSymbolicLinkA(sub.c_str(), path("outside").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  });
  remove_folder_tree(path("tree"));
  set_folder_walk_hook(nullptr);
  ASSERT_TRUE(swapped);
  std::string contents;
  EXPECT_EQ(read_whole_file(path("outside\\f.txt"), contents), read_status::ok);
  EXPECT_EQ(contents, "precious");
  // Removes the link only; "sub-moved" is left for TearDown's tree removal.
  RemoveDirectoryA(sub.c_str());
}

TEST_F(ScratchFolder, WholeFileWritesRefuseReadOnlyFilesAndKeepAttributes) {
  ASSERT_TRUE(write_whole_file(path("a.json"), "old"));
  ASSERT_TRUE(SetFileAttributesA(path("a.json").c_str(), FILE_ATTRIBUTE_READONLY));
  // A read-only target is refused and keeps "old"; a hidden one is replaced and stays hidden.
  EXPECT_FALSE(write_whole_file(path("a.json"), "new"));
  std::string contents;
  ASSERT_EQ(read_whole_file(path("a.json"), contents), read_status::ok);
  EXPECT_EQ(contents, "old");
  ASSERT_TRUE(SetFileAttributesA(path("a.json").c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(write_whole_file(path("a.json"), "new"));
  ASSERT_EQ(read_whole_file(path("a.json"), contents), read_status::ok);
  EXPECT_EQ(contents, "new");
  EXPECT_TRUE(GetFileAttributesA(path("a.json").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // The null device counts as a writable target; a name ending in a separator does not.
  EXPECT_TRUE(write_whole_file("NUL", "x")) << "the null device takes it";
  EXPECT_FALSE(write_whole_file(path("a.json\\"), "x"));
  // Only the target and "sub" are listed, so no temporary is left behind by any of the writes.
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"a.json", "sub"}));
}

// A temporary left by a killed run (one nobody holds) goes with the next write of the same
// target; one held by a live writer, and anything not named as ours, stays.
TEST_F(ScratchFolder, WholeFileWritesRemoveStaleTemporaries) {
  // Temporaries are named after the target, then ".setlet-", then six characters; "short" has
  // five, and "t.json" belongs to another target.
  ASSERT_TRUE(write_text(path("s.json.setlet-Ab12Cd"), "stale"));
  ASSERT_TRUE(write_text(path("s.json.setlet-Zz99Yy"), "held"));
  ASSERT_TRUE(write_text(path("s.json.setlet-short"), "other"));
  ASSERT_TRUE(write_text(path("t.json.setlet-Ab12Cd"), "another target's"));
  // Without FILE_SHARE_DELETE this handle keeps the file from being deleted, so the write must
  // pass it over rather than fail.
  HANDLE held = CreateFileA(path("s.json.setlet-Zz99Yy").c_str(), GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(write_whole_file(path("s.json"), "new"));
  CloseHandle(held);
  EXPECT_EQ(names_in(folder_),
            (std::vector<std::string>{"s.json", "s.json.setlet-Zz99Yy", "s.json.setlet-short",
                                      "sub", "t.json.setlet-Ab12Cd"}));
  // Copies share the temporaries and their clean-up.
  EXPECT_TRUE(copy_file(path("s.json"), path("t.json"), true));
  EXPECT_TRUE(copy_file(path("s.json"), path("s.json"), false) == false);
  // Copying to "t.json" removed that target's stale temporary, which the write to "s.json" had
  // kept.
  EXPECT_FALSE(path_exists(path("t.json.setlet-Ab12Cd")));
  for (const char* name : {"s.json.setlet-Zz99Yy", "s.json.setlet-short", "t.json"})
    delete_file(path(name));
}

// Pipes and devices are no disk files: nothing opens them as one or waits on them.
TEST_F(ScratchFolder, PipesAndDevicesAreRefused) {
  const std::string pipe =
      "\\\\.\\pipe\\setlet-files-test-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  file_times times;
  // Each kind of non-disk path is refused by reading times, copying and opening alike.
  for (const std::string& device : {pipe, std::string("NUL"), std::string("CONIN$")}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(get_file_times(device, times));
    EXPECT_FALSE(copy_file(device, path("copied"), false));
    EXPECT_FALSE(read_only_file().open(device));
  }
  size_t written = 0;
  // Appending to the pipe is refused as well, and the refused copies created no file.
  EXPECT_FALSE(append_to_file(pipe, "x", 1, written));
  EXPECT_FALSE(path_exists(path("copied")));
  CloseHandle(server);
}

// Wine answers a move that changes only the case of a name with success but keeps the old
// spelling; Windows renames.
bool running_on_wine() {
  // Wine's ntdll exports wine_get_version and Windows' does not, which is what this test looks
  // for.
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(ScratchFolder, MovesChangeTheCaseOfAName) {
  ASSERT_TRUE(write_text(path("a.txt"), "aaa"));
  EXPECT_TRUE(move_file(path("a.txt"), path("A.TXT"), kMoveFileCopyAllowed));
  EXPECT_TRUE(move_file(path("sub"), path("SUB"), kMoveFileCopyAllowed));
  // The listing is checked only off Wine, where a case-only move keeps the old spelling despite
  // reporting success.
  if (!running_on_wine()) {
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"A.TXT", "SUB"}));
  }
  // A case-only move succeeds even with flag 0, since source and target are the same entry.
  EXPECT_TRUE(move_file(path("SUB"), path("sub"), 0));
  // Names match regardless of case, so "a.txt" deletes the file now spelled "A.TXT".
  EXPECT_TRUE(delete_file(path("a.txt")));
}

TEST_F(ScratchFolder, ANameEndingInASeparatorIsNoFile) {
  ASSERT_TRUE(write_text(path("a.txt"), "aaa"));
  // A trailing separator on either side is refused; no file or folder is created, and "sub" stays
  // empty.
  EXPECT_FALSE(copy_file(path("a.txt"), path("new\\"), false));
  EXPECT_FALSE(copy_file(path("a.txt\\"), path("other"), false));
  EXPECT_FALSE(copy_file(path("a.txt"), path("sub\\"), false));
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_TRUE(names_in(path("sub")).empty());
  EXPECT_TRUE(delete_file(path("a.txt")));
}

}  // namespace
