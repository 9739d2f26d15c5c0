#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/beside_file.h"

namespace platform {

bool path_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(windows_to_host_path(path).c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(windows_to_host_path(path).c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

namespace {

// Whole-file reads load at most this much; a Windows file read in one call cannot pass 4 GiB.
constexpr uint64_t kMaxWholeFile = 0xFFFFFFFFull;

}  // namespace

read_status read_whole_file(const std::string& path, std::string& contents) {
  contents.clear();
  const std::string host = windows_to_host_path(path);
  if (host.empty()) return read_status::missing;
  // Opened without waiting: a FIFO would block the open until a writer came.
  const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? read_status::missing : read_status::failed;
  struct stat st;
  // Only regular files: a device such as /dev/zero would never end, a pipe could block.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxWholeFile) {
    ::close(fd);
    return read_status::failed;
  }
  char buffer[65536];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    if (contents.size() + static_cast<size_t>(n) > kMaxWholeFile) {
      failed = true;  // the file grew while it was read
      break;
    }
    contents.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return failed ? read_status::failed : read_status::ok;
}

namespace {

// The permissions a new file gets: read and write for everyone, less the process's umask
// (read from /proc, since asking umask() for it would change it for a moment).
mode_t new_file_mode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
        break;
      }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

}  // namespace

bool write_whole_file(const std::string& path, const std::string& contents) {
  if (path.empty() || path.back() == '\\' || path.back() == '/') return false;
  const std::string host = windows_to_host_path(path);
  if (host.empty()) return false;
  if (host == "/dev/null") return true;  // NUL takes everything
  // Only a file is replaced by renaming: never a device, a pipe or a folder, and never a
  // read-only file (as DeleteFile and CopyFile refuse one). It keeps its permissions.
  struct stat existing;
  mode_t mode = 0;
  if (::stat(host.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode) || !(existing.st_mode & S_IWUSR)) return false;
    mode = existing.st_mode & 07777;
  } else {
    mode = new_file_mode();
  }
  beside_file file(host);
  return file.create(mode) && write_all(file.fd(), contents.data(), contents.size()) &&
         file.commit(true);
}

bool create_host_directories(const std::string& host_path) {
  if (host_path.empty()) return false;
  struct stat st;
  if (::stat(host_path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t pos = 1; pos <= host_path.size(); ++pos) {
    if (pos != host_path.size() && host_path[pos] != '/') continue;
    const std::string prefix = host_path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return ::stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool create_directories(const std::string& path) {
  return create_host_directories(windows_to_host_path(path));
}

}  // namespace platform
