// Runtime streams by path on Windows: only disk files open, never a pipe or a folder, and a
// malformed mode never reaches the runtime's invalid-parameter handler.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/runtime_file.h"
#include "platform/special_folders.h"

namespace {

using namespace platform;

TEST(RuntimeFile, OpensOnlyDiskFilesWithValidModes) {
  // The process id keeps the folder and the pipe name apart between concurrent runs.
  const std::string folder =
      temp_folder() + "setlet-runtime-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(create_directories(folder));
  const std::string file = folder + "\\f.txt";
  ASSERT_TRUE(write_whole_file(file, "0123456789"));
  const std::string pipe_name =
      "\\\\.\\pipe\\setlet-runtime-" + std::to_string(GetCurrentProcessId());
  // A live named pipe gives a path that exists but is not a disk file: one instance with 64-byte
  // buffers.
  HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 64, 64,
                                 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // A mode has to be one of the forms in the table; "", "q" and "rz" must be refused before they
  // reach the runtime, and the pipe, the folder and the empty path must not open even with "r".
  struct row {
    std::string path;
    std::string mode;
    bool opens;
  } rows[] = {
      {file, "r", true},       {file, "rb", true},   {file, "r+b", true}, {file, "rt", true},
      {file, "a+", true},      {file, "", false},    {file, "q", false},  {file, "rz", false},
      {pipe_name, "r", false}, {folder, "r", false}, {"", "r", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path + " " + r.mode);
    std::FILE* f = open_runtime_file(r.path, r.mode);
    EXPECT_EQ(f != nullptr, r.opens);
    if (f) std::fclose(f);
  }
  // The pipe is closed only after the loop, so it exists while its row is tried.
  CloseHandle(pipe);
  std::FILE* f = open_runtime_file(file, "rb");
  ASSERT_NE(f, nullptr);
  // Three bytes back from the end of the 10-byte file is position 7.
  EXPECT_EQ(seek_runtime_file(f, -3, SEEK_END), 0);
  EXPECT_EQ(tell_runtime_file(f), 7);
  // Origin 9 is none of SEEK_SET, SEEK_CUR or SEEK_END, and the call must return -1 instead of
  // calling the runtime's handler.
  EXPECT_EQ(seek_runtime_file(f, 0, 9), -1);
  std::fclose(f);
  EXPECT_TRUE(delete_file(file));
  EXPECT_TRUE(remove_directory(folder));
}

}  // namespace
