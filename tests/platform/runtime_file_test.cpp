// Runtime streams by path on the emulated machine: only disk files open, never a pipe that
// would block or a folder, and only mode texts the Windows runtime accepts.
#include "platform/runtime_file.h"

#include <sys/stat.h>

#include <string>

#include "machine_fixture.h"

namespace setlet_test {
namespace {

// Adds nothing to MachineTest; the scratch_ folder it provides holds the disk file and the pipe
// that the test makes.
class RuntimeFileTest : public MachineTest {};

TEST_F(RuntimeFileTest, OpensOnlyDiskFilesWithValidModes) {
  scratch_.write("f.txt", "abc");
  const std::string file = (scratch_.path() / "f.txt").string();
  const std::string fifo = (scratch_.path() / "pipe").string();
  // The FIFO has no writer, so it is the case the opener must refuse without waiting on it; it
  // must exist before the table below is walked.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct row {
    std::string path;
    std::string mode;
    bool opens;
  } rows[] = {
      {file, "r", true},
      {file, "rb", true},
      {file, "r+b", true},
      {file, "rt", true},
      {file, "a+", true},
      {file, "rbN", true},
      {file, "", false},
      {file, "q", false},
      {file, "rz", false},
      {file, "b", false},
      {fifo, "r", false},
      {fifo, "w", false},
      {scratch_.path().string(), "r", false},
      {file + "\\", "r", false},
      {"", "r", false},
  };
  // Each row is opened on its own, and SCOPED_TRACE tags any failure with its path and mode, e.g.
  // ".../f.txt rz".
  for (const row& r : rows) {
    SCOPED_TRACE(r.path + " " + r.mode);
    std::FILE* f = platform::open_runtime_file(r.path, r.mode);
    EXPECT_EQ(f != nullptr, r.opens);
    // Only a stream that opened is closed; refused rows give null and need no close.
    if (f) std::fclose(f);
  }
}

TEST_F(RuntimeFileTest, SeeksAndTellsIn64Bits) {
  scratch_.write("f.txt", "0123456789");
  std::FILE* f = platform::open_runtime_file((scratch_.path() / "f.txt").string(), "rb");
  ASSERT_NE(f, nullptr);
  // The file holds ten bytes, so three back from the end lands at offset 7, which tell must
  // report.
  EXPECT_EQ(platform::seek_runtime_file(f, -3, SEEK_END), 0);
  EXPECT_EQ(platform::tell_runtime_file(f), 7);
  // Origin 9 is none of the SEEK_ constants, and an absolute position of -100 is before the start;
  // both calls must give -1.
  EXPECT_EQ(platform::seek_runtime_file(f, 0, 9), -1);
  EXPECT_EQ(platform::seek_runtime_file(f, -100, SEEK_SET), -1);
  // 1 << 33 is 8589934592, which does not fit in 32 bits; seeking past the end of a read stream
  // succeeds, and tell must return the full value.
  EXPECT_EQ(platform::seek_runtime_file(f, int64_t{1} << 33, SEEK_SET), 0);
  EXPECT_EQ(platform::tell_runtime_file(f), int64_t{1} << 33);
  std::fclose(f);
}

}  // namespace
}  // namespace setlet_test
