// Folder removal and whole-file writes on the emulated machine, where a test can change the
// tree under a running walk and plant names beside a file being written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/file_ops.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace setlet_test {
namespace {

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FolderWalkTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    outside_ = scratch_.path() / "outside";
    tree_ = scratch_.path() / "tree";
    fs::create_directories(outside_);
    fs::create_directories(tree_ / "sub");
    scratch_.write("outside/f.txt", "precious");
    scratch_.write("tree/sub/f.txt", "inside");
    scratch_.write("tree/top.txt", "inside");
  }
  void TearDown() override {
    platform::set_folder_walk_hook(nullptr);
    MachineTest::TearDown();
  }
  // When the walk has listed `folder`, it is moved aside and a link to the outside folder put
  // in its place.
  void swap_for_link_when_listed(const fs::path& folder) {
    platform::set_folder_walk_hook([this, folder](const std::string& listed) {
      if (fs::path(listed) != folder || swapped_) return;
      swapped_ = true;
      fs::rename(folder, folder.string() + "-moved");
      fs::create_directory_symlink(outside_, folder);
    });
  }

  fs::path outside_;
  fs::path tree_;
  bool swapped_ = false;
};

TEST_F(FolderWalkTest, RemovesTheTreeThatIsThere) {
  fs::create_directory_symlink(outside_, tree_ / "link");
  std::vector<std::string> listed;
  platform::set_folder_walk_hook([&](const std::string& folder) { listed.push_back(folder); });
  EXPECT_TRUE(platform::remove_folder_tree(tree_.string()));
  EXPECT_FALSE(fs::exists(tree_));
  EXPECT_EQ(contents_of(outside_ / "f.txt"), "precious");
  EXPECT_EQ(listed.size(), 2u) << "the tree and its one real sub-folder";
}

// A sub-folder swapped for a link after it was listed: its entries are removed from the
// folder that was listed, never through the link.
TEST_F(FolderWalkTest, ASubFolderSwappedForALinkIsNeverEntered) {
  swap_for_link_when_listed(tree_ / "sub");
  EXPECT_FALSE(platform::remove_folder_tree(tree_.string())) << "the link is no folder to remove";
  ASSERT_TRUE(swapped_);
  EXPECT_EQ(contents_of(outside_ / "f.txt"), "precious");
  EXPECT_FALSE(fs::exists(tree_ / "sub-moved" / "f.txt")) << "the listed folder was emptied";
}

// The folder itself swapped once listed: the walk goes on in the folder it opened.
TEST_F(FolderWalkTest, TheFolderSwappedForALinkIsNeverEntered) {
  swap_for_link_when_listed(tree_);
  EXPECT_FALSE(platform::remove_folder_tree(tree_.string()));
  ASSERT_TRUE(swapped_);
  EXPECT_EQ(contents_of(outside_ / "f.txt"), "precious");
  EXPECT_TRUE(fs::is_symlink(tree_));
  EXPECT_FALSE(fs::exists(tree_.string() + "-moved/top.txt"));
}

// A file swapped for a folder, or a folder for a file, after listing ends the walk.
TEST_F(FolderWalkTest, AnEntryThatChangedKindEndsTheWalk) {
  platform::set_folder_walk_hook([&](const std::string& listed) {
    if (fs::path(listed) != tree_ || fs::exists(tree_ / "top.txt-was")) return;
    fs::rename(tree_ / "top.txt", tree_ / "top.txt-was");
    fs::create_directory(tree_ / "top.txt");
  });
  EXPECT_FALSE(platform::remove_folder_tree(tree_.string()));
  EXPECT_EQ(contents_of(outside_ / "f.txt"), "precious");
}

class WholeFileTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(platform::ensure_machine());
    folder_ = fs::path(root_) / "drive_c" / "ProgramData" / "Saved";
    fs::create_directories(folder_);
    target_ = folder_ / "saved.json";
    std::ofstream(target_) << "old";
    outside_ = scratch_.write("outside.txt", "precious");
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static constexpr const char* kWindowsTarget = "C:\\ProgramData\\Saved\\saved.json";
  fs::path folder_;
  fs::path target_;
  std::string outside_;
};

// A link planted where a writer of old put its temporary (the target's name, ".tmp-" and the
// process id): the outside file is never written and the target never becomes the link.
TEST_F(WholeFileTest, PlantedNamesAreNeverFollowed) {
  const fs::path planted = target_.string() + ".tmp-" + std::to_string(::getpid());
  fs::create_symlink(outside_, planted);
  EXPECT_TRUE(platform::write_whole_file(kWindowsTarget, "new"));
  EXPECT_EQ(contents_of(outside_), "precious");
  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_EQ(contents_of(target_), "new");
  EXPECT_TRUE(fs::is_symlink(planted)) << "not ours: left alone";
}

TEST_F(WholeFileTest, ReadOnlyFilesAreRefusedAndPermissionsKept) {
  fs::permissions(target_, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(platform::write_whole_file(kWindowsTarget, "new"));
  EXPECT_EQ(contents_of(target_), "old");
  fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(platform::write_whole_file(kWindowsTarget, "new"));
  EXPECT_EQ(contents_of(target_), "new");
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A new file gets the permissions the process's umask leaves.
  const mode_t old_mask = ::umask(027);
  EXPECT_TRUE(platform::write_whole_file("C:\\ProgramData\\Saved\\fresh.json", "x"));
  ::umask(old_mask);
  EXPECT_EQ(fs::status(folder_ / "fresh.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(), (std::vector<std::string>{"fresh.json", "saved.json"}));
}

// A temporary left by a killed run is removed by the next write of the same target; what is
// not certainly a stale temporary of ours stays.
TEST_F(WholeFileTest, StaleTemporariesOfTheTargetAreRemoved) {
  const std::string stem = target_.string() + ".setlet-";
  std::ofstream(stem + "Ab12Cd") << "left by a killed run";
  fs::create_symlink(outside_, stem + "Qq11Ww");  // a link: never ours
  std::ofstream(stem + "short") << "other";       // not our name
  std::ofstream(stem + "Ab1-Cd") << "other";      // not our name
  std::ofstream(folder_ / "other.json.setlet-Ab12Cd") << "another target's";
  fs::create_directory(stem + "Dd34Ee");              // a folder: never ours
  std::ofstream(stem + "Zz99Yy") << "being written";  // held by a live writer
  const int held = ::open((stem + "Zz99Yy").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_TRUE(platform::write_whole_file(kWindowsTarget, "new"));
  ::close(held);
  EXPECT_EQ(names(), (std::vector<std::string>{
                         "other.json.setlet-Ab12Cd", "saved.json", "saved.json.setlet-Ab1-Cd",
                         "saved.json.setlet-Dd34Ee", "saved.json.setlet-Qq11Ww",
                         "saved.json.setlet-Zz99Yy", "saved.json.setlet-short"}));
  EXPECT_EQ(contents_of(outside_), "precious");
  // Copies share the temporaries and their clean-up.
  std::ofstream(stem + "Gg56Hh") << "left by a killed copy";
  EXPECT_TRUE(platform::copy_file(outside_, kWindowsTarget, false));
  EXPECT_FALSE(fs::exists(stem + "Gg56Hh"));
  EXPECT_EQ(contents_of(target_), "precious");
}

}  // namespace
}  // namespace setlet_test
