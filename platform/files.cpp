/*
 * Implements the whole-file reads and writes, existence checks and folder creation with POSIX
 * calls. Each Windows-form path is first translated by windows_to_host_path. A write goes to a
 * temporary file that is renamed over the target, so readers see either the old or the new
 * contents.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

read_status read_whole_file(const std::string& path, std::string& contents) {
  contents.clear();
  const std::string host = windows_to_host_path(path);
  struct stat st;
  // Any failed stat counts as missing, and so does an empty translation. Only a folder or a failed
  // open or read is reported as failed.
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return read_status::missing;
  if (S_ISDIR(st.st_mode)) return read_status::failed;
  FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return errno == ENOENT ? read_status::missing : read_status::failed;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) contents.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? read_status::failed : read_status::ok;
}

bool write_whole_file(const std::string& path, const std::string& contents) {
  const std::string host = windows_to_host_path(path);
  if (host.empty()) return false;
  // The temporary carries the process id, e.g. "a.ini.tmp-4242", so writers in different processes
  // use different temporaries.
  const std::string temp = host + ".tmp-" + std::to_string(getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    // An interrupted write is retried. A zero count or another error ends the loop, and the short
    // total then fails the write.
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
  // Creates each prefix that ends before a '/' and then the whole path, e.g. "/a/b" tries "/a" and
  // then "/a/b". A prefix that already exists is not an error.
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
