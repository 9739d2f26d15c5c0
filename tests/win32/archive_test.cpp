// js.file.extract on the Windows build: zip files through minizip, cabinets through the setup
// facility, both built by the test; names that would leave the folder fail the walk.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/archive.h"
#include "modules/file_module.h"
#include "support/archive_builder.h"
#include "support/test_support.h"
#include "values/variant.h"

namespace {

namespace fs = std::filesystem;
using namespace setlet_test;

// Reads in binary mode, so the bytes compare exactly as extracted; a missing file yields an empty
// string.
std::string contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Win32ArchiveTest : public ::testing::Test {
 protected:
  // Calls js.file.extract through the module with the archive path and the target folder as text.
  // The integer result is 1 when the whole archive was extracted and 0 otherwise.
  int64_t extract(const std::string& archive, const fs::path& folder) {
    os::CObjFile module;
    std::vector<os::value_ref> args = {os::raw_text_value(archive.c_str()),
                                       os::raw_text_value(folder.string().c_str())};
    os::value_ref result = os::new_value();
    module.Invoke(module.GetMethodId("extract"), args.data(), 2, result);
    return result->to_i8();
  }
  fs::path out() const { return scratch_.path() / "out"; }
  ScratchDir scratch_;
};

TEST_F(Win32ArchiveTest, Zip) {
  const std::string archive = scratch_.file("a.ZIP");
  // "dir/" with empty contents makes a folder. "a:b?.txt" holds characters a Windows name cannot
  // hold, and each of them comes out as an underscore.
  ASSERT_TRUE(write_zip(archive, {{"dir/", ""}, {"dir/x.txt", "hello"}, {"a:b?.txt", "odd"}}));
  EXPECT_EQ(extract(archive, out()), 1);
  EXPECT_TRUE(fs::is_directory(out() / "dir"));
  EXPECT_EQ(contents_of(out() / "dir" / "x.txt"), "hello");
  EXPECT_EQ(contents_of(out() / "a_b_.txt"), "odd");

  const std::string damaged = scratch_.file("damaged.zip");
  // The second entry is written with the builder's third field set; extraction reports 0, yet the
  // first entry is already on disk.
  ASSERT_TRUE(write_zip(damaged, {{"first.txt", "one"}, {"second.txt", "two", true}}));
  EXPECT_EQ(extract(damaged, scratch_.path() / "d"), 0);
  EXPECT_EQ(contents_of(scratch_.path() / "d" / "first.txt"), "one");

  const std::string evil = scratch_.file("evil.zip");
  // An entry climbing out with "../" makes extraction report 0; "good.txt" is still written and
  // nothing appears beside folder "e".
  ASSERT_TRUE(write_zip(evil, {{"good.txt", "fine"}, {"../evil.txt", "gotcha"}}));
  EXPECT_EQ(extract(evil, scratch_.path() / "e"), 0);
  EXPECT_EQ(contents_of(scratch_.path() / "e" / "good.txt"), "fine");
  EXPECT_FALSE(fs::exists(scratch_.path() / "evil.txt"));
}

TEST_F(Win32ArchiveTest, Cabinet) {
  const std::string cab = scratch_.write(
      "a.cab", cabinet_bytes({{"top.txt", "top"}, {"sub\\inner.txt", std::string(40000, 'i')}}));
  // extract_cabinet_into creates the missing target folder "new" itself and rebuilds the
  // backslash-separated subfolder.
  EXPECT_TRUE(os::extract_cabinet_into(cab, (out() / "new").string()));
  EXPECT_EQ(contents_of(out() / "new" / "top.txt"), "top");
  EXPECT_EQ(contents_of(out() / "new" / "sub" / "inner.txt"), std::string(40000, 'i'));
  // Without the maker's publisher signature js.file.extract leaves a cabinet alone.
  EXPECT_EQ(extract(cab, scratch_.path() / "unsigned"), 0);
  // The unsigned cabinet is refused before anything is written; not even the target folder is
  // created.
  EXPECT_FALSE(fs::exists(scratch_.path() / "unsigned"));

  const std::string evil =
      scratch_.write("evil.cab", cabinet_bytes({{"good.txt", "fine"}, {"..\\evil.txt", "gotcha"}}));
  // A "..\\" name fails the whole call, but entries before it are already written and nothing
  // lands outside the target.
  EXPECT_FALSE(os::extract_cabinet_into(evil, (out() / "e").string()));
  EXPECT_EQ(contents_of(out() / "e" / "good.txt"), "fine");
  EXPECT_FALSE(fs::exists(out() / "evil.txt"));
  const std::string junk = scratch_.write("junk.cab", "MSCF and nothing more");
  // A file that starts like a cabinet but holds nothing more is refused.
  EXPECT_FALSE(os::extract_cabinet_into(junk, out().string()));
}

}  // namespace
