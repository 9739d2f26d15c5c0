#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/beside_file.h"
#include "platform/paths.h"

namespace platform {

output_file::~output_file() {
  close();
}

bool output_file::create(const std::string& path) {
  close();
  if (path.empty() || path.back() == '\\' || path.back() == '/') return false;
  const std::string host = windows_to_host_path(path);
  if (host.empty()) return false;
  // O_NOFOLLOW: a link in the file's place is refused rather than written through;
  // O_NONBLOCK: a pipe without a reader never holds the open.
  const int fd = ::open(host.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool output_file::write(const void* bytes, size_t count) {
  return is_open() && write_all(static_cast<int>(handle_), static_cast<const char*>(bytes), count);
}

void output_file::close() {
  if (is_open()) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform
