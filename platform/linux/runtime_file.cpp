// Runtime streams on the emulated machine: the path goes through the machine's drives and
// only a regular file (or a new one) is opened, without ever waiting on a pipe.
#include "platform/runtime_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace platform {
namespace {

int open_flags(const std::string& mode) {
  const bool update = mode.find('+') != std::string::npos;
  int flags = update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  if (mode[0] != 'r' && mode.find('x') != std::string::npos) flags |= O_EXCL;
  return flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

// The same access for fdopen, without the letters only Windows knows.
std::string stdio_mode(const std::string& mode) {
  std::string out(1, mode[0]);
  if (mode.find('+') != std::string::npos) out += '+';
  return out;
}

}  // namespace

std::FILE* open_runtime_file(const std::string& path, const std::string& mode) {
  if (path.empty() || !valid_runtime_mode(mode)) return nullptr;
  if (path.back() == '\\' || path.back() == '/') return nullptr;
  const std::string host = windows_to_host_path(path);
  if (host.empty()) return nullptr;
  const int fd = ::open(host.c_str(), open_flags(mode), 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, stdio_mode(mode).c_str());
  if (!file) ::close(fd);
  return file;
}

int seek_runtime_file(std::FILE* file, int64_t offset, int origin) {
  if (!file || (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END)) return -1;
  return ::fseeko(file, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t tell_runtime_file(std::FILE* file) {
  return file ? static_cast<int64_t>(::ftello(file)) : -1;
}

}  // namespace platform
