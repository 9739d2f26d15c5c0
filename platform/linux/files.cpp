#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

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
  struct stat st;
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return read_status::missing;
  // Only regular files: a device such as /dev/zero would never end, a pipe could block.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxWholeFile)
    return read_status::failed;
  FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return errno == ENOENT ? read_status::missing : read_status::failed;
  char buffer[65536];
  size_t n;
  bool too_large = false;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (contents.size() + n > kMaxWholeFile) {
      too_large = true;  // the file grew while it was read
      break;
    }
    contents.append(buffer, n);
  }
  const bool failed = too_large || std::ferror(f) != 0;
  std::fclose(f);
  return failed ? read_status::failed : read_status::ok;
}

bool write_whole_file(const std::string& path, const std::string& contents) {
  const std::string host = windows_to_host_path(path);
  if (host.empty()) return false;
  if (host == "/dev/null") return true;  // NUL takes everything
  // Only a file is replaced by renaming: never a device, a pipe or a folder.
  struct stat existing;
  if (::stat(host.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return false;
  const std::string temp = host + ".tmp-" + std::to_string(getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == contents.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), host.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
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
