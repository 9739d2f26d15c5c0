// js.file through the module object, where a script cannot set things up: PE files made by the
// test builder, file times, links, other volumes, and the byte-size texts.
#include "modules/file_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../platform/machine_fixture.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "support/pe_builder.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace setlet_test {
namespace {

namespace fs = std::filesystem;

class FileModuleTest : public MachineTest {
 protected:
  // Calls js.file.<method> with text arguments and returns the result holder.
  os::value_ref call(const char* method, std::vector<std::string> args) {
    const int32_t id = module_.GetMethodId(method);
    EXPECT_NE(id, os::kNoMethod) << method;
    std::vector<os::value_ref> values;
    for (const std::string& a : args) values.push_back(os::raw_text_value(a.c_str()));
    os::value_ref result = os::new_value();
    module_.Invoke(id, values.data(), static_cast<int>(values.size()), result);
    return result;
  }
  std::string text(const char* method, std::vector<std::string> args) {
    return os::to_text(call(method, std::move(args)));
  }
  std::string write_file(const std::string& name, const pe_bytes& bytes) {
    return scratch_.write(name, std::string(bytes.begin(), bytes.end()));
  }

  os::CObjFile module_;
};

TEST_F(FileModuleTest, VersionOfGeneratedImages) {
  version_contents contents;
  contents.file_version[0] = 10;
  contents.file_version[1] = 0;
  contents.file_version[2] = 19041;
  contents.file_version[3] = 65535;
  pe_builder without_version;
  without_version.sections.push_back({".text", pe_bytes(16, 0xC3)});
  const struct {
    const char* name;
    pe_bytes bytes;
    const char* version;
  } cases[] = {
      {"pe32.exe", versioned_image(contents, false), "10.0.19041.65535"},
      {"pe32plus.dll", versioned_image(contents, true), "10.0.19041.65535"},
      {"plain.exe", without_version.build(), "0.0.0.0"},
      {"text.txt", pe_bytes{'M', 'Z', 'h', 'i'}, "0.0.0.0"},
      {"empty.exe", pe_bytes{}, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text("ver", {write_file(c.name, c.bytes)}), c.version);
  }
  EXPECT_EQ(text("ver", {scratch_.file("missing.exe")}), "0.0.0.0");
  EXPECT_EQ(text("ver", {scratch_.path().string()}), "0.0.0.0");
}

TEST_F(FileModuleTest, ReadTakesRangesWithinTheFile) {
  using namespace std::string_literals;
  const std::string all =
      "0123\0"
      "56789"s;
  const std::string path = scratch_.write("ten.bin", all);
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> bytes;  // none: nothing is stored
  } cases[] = {
      {{path}, all},
      {{path, "4"}, all.substr(4)},
      {{path, "4", "100"}, all.substr(4)},
      {{path, "4", "-1"}, all.substr(4)},
      {{path, "2", "0x3"}, all.substr(2, 3)},
      {{path, "4294967298", "2"}, "23"},  // the offset's low 32 bits
      {{path, "junk"}, all},
      {{path, "10"}, std::nullopt},
      {{path, "4", "0"}, std::nullopt},
      {{path, "-1"}, std::nullopt},
      {{scratch_.file("missing")}, std::nullopt},
      {{scratch_.path().string()}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const os::value_ref r = call("read", c.args);
    if (!c.bytes) {
      EXPECT_TRUE(r->is_empty());
      continue;
    }
    ASSERT_TRUE(r->is_stream());
    EXPECT_EQ(r->stream_ptr()->byte_text(), *c.bytes);
  }
}

TEST_F(FileModuleTest, ValueArgumentsOfWriteAndListdir) {
  EXPECT_TRUE(call("write", {scratch_.file("w.txt")})->is_empty());
  EXPECT_FALSE(std::filesystem::exists(scratch_.file("w.txt")));
  std::vector<os::value_ref> args = {os::i8_value(12)};
  os::value_ref result = os::new_value();
  module_.Invoke(module_.GetMethodId("listdir"), args.data(), 1, result);
  EXPECT_TRUE(result->is_empty());  // a number is not a path
  EXPECT_TRUE(call("listdir", {scratch_.file("missing")})->is_empty());
  const std::string file = scratch_.write("f.txt", "x");
  EXPECT_TRUE(call("listdir", {file})->is_empty());
  // A pattern that does not fit in MAX_PATH cannot start the enumeration.
  const std::string long_folder = scratch_.path().string() + "/" + std::string(250, 'd');
  ASSERT_TRUE(std::filesystem::create_directory(long_folder));
  EXPECT_TRUE(call("listdir", {long_folder})->is_empty());
  EXPECT_TRUE(call("listdir", {scratch_.path().string()})->is_object());
}

TEST_F(FileModuleTest, TimesComeFromTheFileSystem) {
  const std::string path = scratch_.write("timed.txt", "x");
  const struct timespec times[2] = {{2 * 86400, 0}, {86400, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(text("mtime", {path}), "86400");
  EXPECT_EQ(text("atime", {path}), "172800");
  EXPECT_TRUE(call("mtime", {path})->is_ui8());
  // Creation time: the birth time where kept, else the change time; either is "now".
  const uint64_t created = call("ctime", {path})->to_ui8();
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_LE(created, now);
  EXPECT_GT(created, now - 3600);
  // A folder cannot be opened as a file: nothing is stored.
  EXPECT_TRUE(call("mtime", {scratch_.path().string()})->is_empty());
  EXPECT_TRUE(call("ctime", {scratch_.file("missing")})->is_empty());
}

TEST_F(FileModuleTest, RemovingAFolderNeverFollowsLinks) {
  const fs::path outside = scratch_.path() / "outside";
  fs::create_directories(outside);
  scratch_.write("outside/keep.txt", "precious");
  const fs::path tree = scratch_.path() / "tree";
  fs::create_directories(tree / "sub");
  scratch_.write("tree/sub/a.txt", "a");
  fs::create_directory_symlink(outside, tree / "link");
  fs::create_symlink(outside / "keep.txt", tree / "sub" / "file-link");
  EXPECT_EQ(text("rmdir", {tree.string()}), "1");
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // Named directly, a link to a folder is removed as the link.
  fs::create_directory_symlink(outside, scratch_.path() / "direct-link");
  EXPECT_EQ(text("rmdir", {(scratch_.path() / "direct-link").string()}), "1");
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_.path() / "direct-link")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(FileModuleTest, RemovingARootIsRefused) {
  // The emulated C: drive of this test's own machine: a marker file shows it was not touched.
  ASSERT_TRUE(os::CObjFile().GetMethodId("rmdir"));
  const std::string marker = "C:\\setlet-rmdir-root-marker.txt";
  EXPECT_EQ(text("create", {marker}), "1");
  for (const char* root : {"C:\\", "C:", "c:/", "\\"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(text("rmdir", {root}), "0");
  }
  EXPECT_EQ(text("exist", {marker}), "1");
}

// A drive root by any spelling: a device prefix, dots, forward slashes, the current folder,
// its host path. The drive is a scratch folder of the test's own (D:), so a fault can remove
// nothing else.
TEST_F(FileModuleTest, RemovingARootIsRefusedHoweverItIsSpelled) {
  const fs::path drive = scratch_.path() / "drive_d";
  fs::create_directories(drive / "Windows");
  const std::string marker = scratch_.write("drive_d/marker.txt", "x");
  ASSERT_TRUE(platform::ensure_machine());
  ASSERT_EQ(::symlink(drive.c_str(), (root_ + "/dosdevices/d:").c_str()), 0);
  const std::string host = drive.string();
  for (const std::string& root :
       {std::string("D:\\"), std::string("d:/"), std::string("\\\\?\\D:\\"),
        std::string("\\\\.\\D:\\"), std::string("\\\\?\\D:"), std::string("\\\\?\\D:\\."),
        std::string("\\\\?\\d:\\Windows\\.."), std::string("//?/D:/"), std::string("\\??\\D:\\"),
        std::string("D:\\Windows\\..\\.\\"), host, host + "/.", host + "/Windows/..", root_}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(text("rmdir", {root}), "0");
  }
  // Relative names on the root as the current folder.
  const fs::path old = fs::current_path();
  fs::current_path(drive);
  for (const char* root : {".", "\\", "Windows\\..", "D:"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(text("rmdir", {root}), "0");
  }
  fs::current_path(old);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(fs::is_directory(drive / "Windows"));
  EXPECT_TRUE(fs::is_symlink(root_ + "/dosdevices/d:"));
  // A folder below the root is no root, however it is written.
  EXPECT_EQ(text("rmdir", {"\\\\?\\D:\\Windows\\.\\"}), "1");
  EXPECT_FALSE(fs::exists(drive / "Windows"));
}

// Opening a FIFO waits for its other side; nothing of js.file may wait for it.
TEST_F(FileModuleTest, PipesAreRefusedWithoutWaiting) {
  const std::string fifo = scratch_.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* method;
    std::vector<std::string> args;
    const char* result;  // null: nothing stored
  } cases[] = {
      {"write", {fifo, "data"}, "0"},
      {"copy", {fifo, scratch_.file("copied"), "0"}, "0"},
      {"mtime", {fifo}, nullptr},
      {"ctime", {fifo}, nullptr},
      {"atime", {fifo}, nullptr},
      {"read", {fifo}, nullptr},
      {"md5", {fifo}, ""},
      {"size", {fifo}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::future<os::value_ref> answer =
        std::async(std::launch::async, [&] { return call(c.method, c.args); });
    if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      ADD_FAILURE() << "waits for the pipe's other side";
      // Becoming both sides of the pipe lets the waiting open go on.
      const int both = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      answer.wait();
      ::close(both);
      continue;
    }
    const os::value_ref result = answer.get();
    if (c.result)
      EXPECT_EQ(os::to_text(result), c.result);
    else
      EXPECT_TRUE(result->is_empty());
  }
  EXPECT_FALSE(fs::exists(scratch_.file("copied")));
}

// Names given in Windows form, whose names are found without regard to case.
TEST_F(FileModuleTest, MovingOntoTheSameFile) {
  const fs::path d = scratch_.path() / "m";
  const std::string w = platform::host_to_windows_path(d.string()) + "\\";
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  fs::create_directories(d / "sub");
  scratch_.write("m/a.txt", "aaa");
  // Only the case changes: the name takes the new spelling, with or without leave to replace.
  EXPECT_EQ(text("move", {w + "a.txt", w + "A.TXT"}), "1");
  EXPECT_EQ(text("rename", {w + "sub", w + "Sub"}), "1");
  EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "Sub"}));
  EXPECT_EQ(text("move", {w + "A.TXT", w + "A.TXT"}), "1");
  EXPECT_EQ(text("move", {w + "a.txt", w + "A.TXT", "1"}), "1");
  EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "Sub"}));
  // Onto another name of the same file: that name stays (in the spelling asked for) and the
  // source's goes, whatever the flags.
  ASSERT_EQ(::link((d / "A.TXT").c_str(), (d / "b.txt").c_str()), 0);
  EXPECT_EQ(text("move", {w + "A.TXT", w + "B.txt"}), "1");
  EXPECT_EQ(names(), (std::vector<std::string>{"B.txt", "Sub"}));
  ASSERT_EQ(::link((d / "B.txt").c_str(), (d / "c.txt").c_str()), 0);
  EXPECT_EQ(text("move", {w + "B.txt", w + "c.txt", "3"}), "1");
  EXPECT_EQ(names(), (std::vector<std::string>{"Sub", "c.txt"}));
  std::ifstream kept(d / "c.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "aaa");
  // The same name reached two ways (through a link to its folder) is no second name: nothing
  // is removed.
  fs::create_directory_symlink(d, scratch_.path() / "alias");
  const std::string alias = platform::host_to_windows_path((scratch_.path() / "alias").string());
  EXPECT_EQ(text("move", {alias + "\\C.TXT", w + "c.txt"}), "1");
  EXPECT_EQ(names(), (std::vector<std::string>{"Sub", "c.txt"}));
}

// A path ending in a separator names a folder: no file is made or copied under the name
// before it.
TEST_F(FileModuleTest, ANameEndingInASeparatorIsNoFile) {
  const std::string source = scratch_.write("src.txt", "bytes");
  const fs::path d = scratch_.path();
  EXPECT_EQ(text("copy", {source, (d / "new").string() + "/", "0"}), "0");
  EXPECT_EQ(text("copy", {source, (d / "new").string() + "\\", "0"}), "0");
  EXPECT_EQ(text("copy", {source + "/", (d / "other").string(), "0"}), "0");
  EXPECT_EQ(text("write", {(d / "new").string() + "/", "x"}), "0");
  EXPECT_EQ(text("create", {(d / "new").string() + "/"}), "0");
  EXPECT_EQ(text("move", {source, (d / "new").string() + "/"}), "0");
  EXPECT_FALSE(fs::exists(d / "new"));
  EXPECT_FALSE(fs::exists(d / "other"));
  EXPECT_EQ(text("del", {source + "/"}), "0");
  EXPECT_TRUE(call("read", {source + "/"})->is_empty());
  EXPECT_TRUE(fs::exists(source));
  // Into an existing folder named so, nothing is copied either.
  fs::create_directory(d / "folder");
  EXPECT_EQ(text("copy", {source, (d / "folder").string() + "/", "0"}), "0");
  EXPECT_TRUE(fs::is_empty(d / "folder"));
}

TEST_F(FileModuleTest, MovesAcrossVolumesByCopying) {
  struct stat scratch_stat;
  struct stat shm_stat;
  if (::stat(scratch_.path().c_str(), &scratch_stat) != 0 || ::stat("/dev/shm", &shm_stat) != 0 ||
      scratch_stat.st_dev == shm_stat.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable volume";
  const std::string source = scratch_.write("across.txt", "moving");
  const std::string target = "/dev/shm/setlet-move-" + std::to_string(::getpid()) + ".txt";
  EXPECT_EQ(text("move", {source, target, "0"}), "0");  // copying not allowed
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(text("move", {source, target}), "1");
  EXPECT_FALSE(fs::exists(source));
  std::ifstream moved(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "moving");
  ::unlink(target.c_str());
}

TEST_F(FileModuleTest, SizeTextFollowsTheShellRule) {
  const struct {
    uint32_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},           {532, "532 bytes"},    {1023, "1023 bytes"},
      {1024, "1.00 KB"},        {1485, "1.45 KB"},     {1535, "1.49 KB"},
      {10239, "9.99 KB"},       {10240, "10.0 KB"},    {102399, "99.9 KB"},
      {102400, "100 KB"},       {1023999, "999 KB"},   {1024000, "0.97 MB"},
      {1048576, "1.00 MB"},     {157286400, "150 MB"}, {1073741824, "1.00 GB"},
      {4294967295u, "3.99 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::format_byte_size(c.bytes), c.text) << c.bytes;
  // Integer reading, low 32 bits.
  EXPECT_EQ(text("size_to_str", {"0x400"}), "1.00 KB");
  EXPECT_EQ(text("size_to_str", {"4294967296"}), "0 bytes");
  EXPECT_EQ(text("size_to_str", {"-1"}), "3.99 GB");
}

// Files the maker signed are shown with the signing tool's fixtures; here what is not signed.
TEST_F(FileModuleTest, SignAnswersZeroForMissingAndUnsignedFiles) {
  const std::string plain = scratch_.write("plain.exe", "MZ not really a program");
  EXPECT_EQ(text("sign", {plain}), "0");
  EXPECT_EQ(text("sign", {scratch_.file("missing.exe")}), "0");
}

TEST_F(FileModuleTest, MethodNames) {
  EXPECT_EQ(module_.GetMethodId("TargetIcon"), 15);
  EXPECT_EQ(module_.GetMethodId("extract"), 26);
  EXPECT_EQ(module_.GetMethodId("CreateDir"), module_.GetMethodId("mkdir"));
  EXPECT_EQ(module_.GetMethodId("SIZE_TO_STR"), 23);
  EXPECT_EQ(module_.GetMethodId("nosuch"), os::kNoMethod);
}

}  // namespace
}  // namespace setlet_test
