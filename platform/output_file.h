// A file created anew for writing, as CreateFile with CREATE_ALWAYS, write access and read
// sharing opens one: an existing file of that name is emptied. Only a disk file is written:
// a folder, a pipe or a device is refused, and a symbolic link in the file's place is never
// written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Creates or empties the file at a Windows-form (or host) path.
  bool create(const std::string& path);
  bool is_open() const { return handle_ != kNoHandle; }
  // Writes every byte; false when the file is not open or the write falls short.
  bool write(const void* bytes, size_t count);
  void close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

}  // namespace platform
