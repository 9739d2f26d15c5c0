// js.file.extract on archives the tests build: zip files through minizip, cabinets byte by
// byte. Entries whose names would leave the target folder fail and write nothing outside it.
#include "modules/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/machine_fixture.h"
#include "modules/file_module.h"
#include "support/archive_builder.h"
#include "values/variant.h"

namespace setlet_test {
namespace {

namespace fs = std::filesystem;

// Reads the file's bytes into a string; a file that cannot be opened gives an empty string, so a
// content check on an absent file fails instead of throwing.
std::string contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every archive and target lives in scratch_. out() sits one level below it, so a name that
// escapes out() would land in scratch_ itself, which is where the tests look for evil.txt.
class ArchiveTest : public MachineTest {
 protected:
  // js.file.extract(archive, folder) with host paths given in their Windows form.
  int64_t extract(const std::string& archive, const fs::path& folder) {
    // The method is looked up by name and invoked with two text arguments; the tests read the
    // result as 1 for success and 0 for failure.
    os::CObjFile module;
    std::vector<os::value_ref> args = {os::raw_text_value(windows_path(archive).c_str()),
                                       os::raw_text_value(windows_path(folder.string()).c_str())};
    os::value_ref result = os::new_value();
    module.Invoke(module.GetMethodId("extract"), args.data(), 2, result);
    return result->to_i8();
  }
  // A failure to build the zip is recorded by EXPECT_TRUE, but the path is still returned, so the
  // test goes on.
  std::string zip(const std::string& name, const std::vector<zip_entry>& entries) {
    const std::string path = scratch_.file(name);
    EXPECT_TRUE(write_zip(path, entries));
    return path;
  }
  // This is only a path: ZipFailures extracts into it without creating it first, so extraction is
  // expected to make missing target folders.
  fs::path out() const { return scratch_.path() / "out"; }
};

TEST(ArchiveNames, ZipTargets) {
  const struct {
    const char* folder;
    const char* name;
    const char* target;  // nullptr: the entry fails
  } cases[] = {
      {"C:\\out", "dir/", "C:\\out\\dir\\"},
      {"C:\\out", "dir/x.txt", "C:\\out\\dir\\x.txt"},
      {"C:\\out\\", "a:b?.txt", "C:\\out\\a_b_.txt"},
      {"C:\\out", "q*\"<>|.txt", "C:\\out\\q_____.txt"},
      {"/tmp/out", "d/x.txt", "/tmp/out/d/x.txt"},
      {"C:\\out", "./x.txt", "C:\\out\\.\\x.txt"},
      {"C:\\out", "../evil.txt", nullptr},
      {"C:\\out", "a/../../evil.txt", nullptr},
      {"C:\\out", "a\\..\\b.txt", nullptr},
      {"C:\\out", "a/.../b.txt", nullptr},
      {"C:\\out", "a/. ./b.txt", nullptr},
      {"C:\\out", "..", nullptr},
      {"C:\\out", "/etc/passwd", nullptr},
      {"C:\\out", "\\Windows\\evil.dll", nullptr},
      {"C:\\out", "\\\\server\\share\\x", nullptr},
      {"C:\\out", "C:/Windows/evil.dll", nullptr},
      {"C:\\out", "C:", nullptr},
      {"C:\\out", "", nullptr},
      {"/tmp/out", "../evil.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    const std::optional<std::string> target = os::zip_entry_target(c.folder, c.name);
    // The message after EXPECT_FALSE is built only when the check fails, that is when target holds
    // a value, so *target is not read from an empty optional.
    if (c.target)
      EXPECT_EQ(target.value_or("(none)"), c.target);
    else
      EXPECT_FALSE(target) << *target;
  }
}

// Cabinet names use backslashes. A parent step, a drive prefix with or without a separator after
// it, a rooted name and an empty name all refuse.
TEST(ArchiveNames, CabinetTargetsRefuseDrivesAndParents) {
  EXPECT_EQ(os::cabinet_file_target("C:\\out", "sub\\a.txt").value_or(""), "C:\\out\\sub\\a.txt");
  for (const char* name : {"..\\evil.txt", "C:\\evil.txt", "c:evil.txt", "\\evil.txt", ""})
    EXPECT_FALSE(os::cabinet_file_target("C:\\out", name)) << name;
}

// The kind comes from the name, not the bytes, and case is ignored. The second row expects zip for
// a .cab inside an x.zip.d folder, and ZipFailures relies on the same reading for x.zip.d.
TEST(ArchiveNames, KindsByName) {
  EXPECT_EQ(os::archive_kind_of("D:\\pkg\\a.ZIP"), os::archive_kind::zip);
  EXPECT_EQ(os::archive_kind_of("D:\\x.zip.d\\a.cab"), os::archive_kind::zip);
  EXPECT_EQ(os::archive_kind_of("D:\\pkg\\a.Cab"), os::archive_kind::cabinet);
  EXPECT_EQ(os::archive_kind_of("D:\\pkg\\a.7z"), os::archive_kind::none);
}

TEST_F(ArchiveTest, ZipFoldersFilesAndNames) {
  const std::string big(100000, 'x');  // several blocks of output
  const std::string archive = zip("a.ZIP", {{"dir/", ""},
                                            {"dir/x.txt", "hello"},
                                            {"a:b?.txt", "odd"},
                                            {"deep/er/big.bin", big},
                                            {"empty.txt", ""}});
  // An existing file is replaced.
  fs::create_directories(out());
  // Writing old contents first shows that the empty entry cuts an existing file to zero bytes
  // instead of skipping it or appending to it.
  std::ofstream(out() / "empty.txt") << "old contents";
  EXPECT_EQ(extract(archive, out()), 1);
  EXPECT_TRUE(fs::is_directory(out() / "dir"));
  EXPECT_EQ(contents_of(out() / "dir" / "x.txt"), "hello");
  EXPECT_EQ(contents_of(out() / "a_b_.txt"), "odd");
  // The archive has no entries for deep/ or deep/er/, so the parent folders of a file entry are
  // made as needed.
  EXPECT_EQ(contents_of(out() / "deep" / "er" / "big.bin"), big);
  EXPECT_TRUE(fs::exists(out() / "empty.txt"));
  EXPECT_EQ(fs::file_size(out() / "empty.txt"), 0u);
}

TEST_F(ArchiveTest, ZipFailures) {
  const std::string damaged =
      zip("damaged.zip", {{"first.txt", "one"}, {"second.txt", "two", true}, {"third.txt", "3"}});
  EXPECT_EQ(extract(damaged, out()), 0);
  EXPECT_EQ(contents_of(out() / "first.txt"), "one");  // nothing is rolled back
  EXPECT_FALSE(fs::exists(out() / "third.txt"));

  // An archive with no entries, plain text, a missing file and a real zip named .7z all give 0.
  // The same kind of zip named x.zip.d is read as zip because of its name.
  EXPECT_EQ(extract(zip("empty.zip", {}), scratch_.path() / "e"), 0);
  EXPECT_EQ(extract(scratch_.write("not.zip", "just text"), scratch_.path() / "n"), 0);
  EXPECT_EQ(extract(scratch_.file("missing.zip"), scratch_.path() / "m"), 0);
  EXPECT_EQ(extract(zip("a.7z", {{"x", "y"}}), scratch_.path() / "s"), 0);
  EXPECT_EQ(extract(zip("x.zip.d", {{"x", "y"}}), scratch_.path() / "d"), 1);
}

TEST_F(ArchiveTest, ZipEntriesLeavingTheFolderFail) {
  for (const char* name : {"../evil.txt", "ok/../../evil.txt", "/evil.txt", "C:/evil.txt"}) {
    SCOPED_TRACE(name);
    // Emptying out() on each pass means good.txt must come from this pass's archive. The entry
    // before the bad one is still written.
    fs::remove_all(out());
    const std::string archive = zip("evil.zip", {{"good.txt", "fine"}, {name, "gotcha"}});
    EXPECT_EQ(extract(archive, out()), 0);
    EXPECT_EQ(contents_of(out() / "good.txt"), "fine");
    EXPECT_FALSE(fs::exists(scratch_.path() / "evil.txt"));
  }
}

// out() holds a link to a folder outside it and a link to a file there. Writing through the folder
// link, replacing the file link and making folders through the link all fail, and the outside
// folder is left as it was.
TEST_F(ArchiveTest, NothingIsWrittenThroughALink) {
  const fs::path outside = scratch_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(out());
  fs::create_directory_symlink(outside, out() / "linked");
  fs::create_symlink(outside / "victim.txt", out() / "file-link.txt");
  std::ofstream(outside / "victim.txt") << "keep";
  EXPECT_EQ(extract(zip("l1.zip", {{"linked/x.txt", "gotcha"}}), out()), 0);
  EXPECT_EQ(extract(zip("l2.zip", {{"file-link.txt", "gotcha"}}), out()), 0);
  EXPECT_EQ(extract(zip("l3.zip", {{"linked/", ""}, {"linked/sub/", ""}}), out()), 0);
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
  EXPECT_FALSE(fs::exists(outside / "sub"));
  EXPECT_EQ(contents_of(outside / "victim.txt"), "keep");
}

TEST_F(ArchiveTest, CabinetFilesAndFolders) {
  const std::string cab = scratch_.write(
      "a.cab", cabinet_bytes({{"top.txt", "top"}, {"sub\\inner.txt", std::string(40000, 'i')}}));
  fs::create_directories(out());
  std::ofstream(out() / "top.txt") << "old";
  // The cabinet is extracted directly, without the publisher check in js.file.extract. This first
  // run creates the missing new and new\sub folders; the second run writes over the old top.txt.
  EXPECT_TRUE(os::extract_cabinet_into(windows_path(cab), windows_path((out() / "new").string())));
  EXPECT_EQ(contents_of(out() / "new" / "top.txt"), "top");
  EXPECT_EQ(contents_of(out() / "new" / "sub" / "inner.txt"), std::string(40000, 'i'));
  EXPECT_TRUE(os::extract_cabinet_into(windows_path(cab), windows_path(out().string())));
  EXPECT_EQ(contents_of(out() / "top.txt"), "top");
  // Without the maker's publisher signature js.file.extract leaves a cabinet alone.
  EXPECT_EQ(extract(cab, scratch_.path() / "unsigned"), 0);
  // A refused cabinet does not even get its target folder created.
  EXPECT_FALSE(fs::exists(scratch_.path() / "unsigned"));
}

TEST_F(ArchiveTest, CabinetFailures) {
  const std::string evil =
      scratch_.write("evil.cab", cabinet_bytes({{"good.txt", "fine"}, {"..\\evil.txt", "gotcha"}}));
  EXPECT_FALSE(os::extract_cabinet_into(windows_path(evil), windows_path(out().string())));
  EXPECT_EQ(contents_of(out() / "good.txt"), "fine");
  EXPECT_FALSE(fs::exists(scratch_.path() / "evil.txt"));

  const fs::path outside = scratch_.path() / "outside";
  fs::create_directories(outside);
  // A folder link inside out() must not let a cabinet entry write outside it.
  fs::create_directory_symlink(outside, out() / "linked");
  const std::string linked =
      scratch_.write("linked.cab", cabinet_bytes({{"linked\\x.txt", "gotcha"}}));
  EXPECT_FALSE(os::extract_cabinet_into(windows_path(linked), windows_path(out().string())));
  EXPECT_FALSE(fs::exists(outside / "x.txt"));

  // A cabinet built with cabinet_bytes' second argument of 2 is refused. So is a file that starts
  // with the cabinet signature MSCF and has nothing after it.
  const std::string set = scratch_.write("set.cab", cabinet_bytes({{"a.txt", "a"}}, 2));
  EXPECT_FALSE(os::extract_cabinet_into(windows_path(set), windows_path(out().string())));
  const std::string junk = scratch_.write("junk.cab", "MSCF and nothing more");
  EXPECT_FALSE(os::extract_cabinet_into(windows_path(junk), windows_path(out().string())));
}

}  // namespace
}  // namespace setlet_test
