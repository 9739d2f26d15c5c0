#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;

uint64_t to_file_time(int64_t seconds, uint32_t nanoseconds) {
  const int64_t since_1601 = seconds + kEpochDifferenceSeconds;
  if (since_1601 < 0) return 0;
  return static_cast<uint64_t>(since_1601) * 10000000ULL + nanoseconds / 100;
}

bool host_path_of(const std::string& path, std::string& host) {
  if (path.empty()) return false;
  host = windows_to_host_path(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return !host.empty();
}

std::string last_component(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

uint32_t attributes_of(const struct stat& st, const std::string& name) {
  uint32_t bits = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if (S_ISLNK(st.st_mode)) bits = kFileAttributeReparsePoint | kFileAttributeArchive;
  if (!(st.st_mode & S_IWUSR)) bits |= kFileAttributeReadonly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") bits |= kFileAttributeHidden;
  return bits;
}

// A symbolic link to a folder is listed as a folder that is also a reparse point.
uint32_t attributes_at(const std::string& host) {
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return kInvalidFileAttributes;
  const std::string name = last_component(host);
  if (!S_ISLNK(st.st_mode)) return attributes_of(st, name);
  struct stat target;
  uint32_t bits = kFileAttributeReparsePoint;
  bits |= (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) ? kFileAttributeDirectory
                                                                          : kFileAttributeArchive;
  if (!name.empty() && name[0] == '.') bits |= kFileAttributeHidden;
  return bits;
}

bool write_all(int fd, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the bytes of an open file into another; false on any read or write failure.
bool copy_bytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(to, buffer, static_cast<size_t>(n))) return false;
  }
}

// Renames without replacing an existing target. Where the file system cannot do that in one
// step, the existence test and the rename are two steps.
bool rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Copies host file `from` to host path `to` through a temporary file beside `to`.
bool copy_host_file(const std::string& from, const std::string& to, bool fail_if_exists) {
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  struct stat st;
  if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(source);
    return false;
  }
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0 &&
      (fail_if_exists || S_ISDIR(existing.st_mode) || !(existing.st_mode & S_IWUSR))) {
    ::close(source);
    return false;
  }
  std::string temp = to + ".setlet-XXXXXX";
  const int target = ::mkostemp(temp.data(), O_CLOEXEC);
  if (target < 0) {
    ::close(source);
    return false;
  }
  bool ok = copy_bytes(source, target) && ::fchmod(target, st.st_mode & 07777) == 0;
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(target, times) == 0 && ::fsync(target) == 0;
  }
  ok = ::close(target) == 0 && ok;
  ::close(source);
  if (ok)
    ok = fail_if_exists ? rename_no_replace(temp, to) : ::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool name_order(const directory_entry& a, const directory_entry& b) {
  const auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
  if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
  const std::string fa = fold_case(ansi_to_utf8(a.name));
  const std::string fb = fold_case(ansi_to_utf8(b.name));
  return fa != fb ? fa < fb : a.name < b.name;
}

}  // namespace

uint32_t get_file_attributes(const std::string& path) {
  std::string host;
  return host_path_of(path, host) ? attributes_at(host) : kInvalidFileAttributes;
}

create_outcome create_new_file(const std::string& path) {
  std::string host;
  if (!host_path_of(path, host)) return create_outcome::failed;
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? create_outcome::exists : create_outcome::failed;
  ::close(fd);
  return create_outcome::created;
}

bool delete_file(const std::string& path) {
  std::string host;
  if (!host_path_of(path, host)) return false;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return false;
  return ::unlink(host.c_str()) == 0;
}

bool remove_directory(const std::string& path) {
  std::string host;
  if (!host_path_of(path, host)) return false;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return false;
  // A link to a folder is removed as the link, as for a junction.
  if (S_ISLNK(st.st_mode))
    return (get_file_attributes(path) & kFileAttributeDirectory) && ::unlink(host.c_str()) == 0;
  return S_ISDIR(st.st_mode) && ::rmdir(host.c_str()) == 0;
}

bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists) {
  std::string source;
  std::string target;
  if (!host_path_of(from, source) || !host_path_of(to, target)) return false;
  struct stat a;
  struct stat b;
  // Copying a file onto itself would truncate it.
  if (::stat(source.c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    return false;
  return copy_host_file(source, target, fail_if_exists);
}

bool move_file(const std::string& from, const std::string& to, uint32_t flags) {
  std::string source;
  std::string target;
  if (!host_path_of(from, source) || !host_path_of(to, target)) return false;
  if (flags & kMoveFileDelayUntilReboot) return false;
  struct stat src;
  if (::lstat(source.c_str(), &src) != 0) return false;
  struct stat dst;
  const bool target_exists = ::lstat(target.c_str(), &dst) == 0;
  if (target_exists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) return true;
  const bool replace = (flags & kMoveFileReplaceExisting) != 0;
  if (target_exists &&
      (!replace || S_ISDIR(src.st_mode) || S_ISDIR(dst.st_mode) || !(dst.st_mode & S_IWUSR)))
    return false;
  const bool renamed =
      replace ? ::rename(source.c_str(), target.c_str()) == 0 : rename_no_replace(source, target);
  if (renamed) return true;
  if (errno != EXDEV || S_ISDIR(src.st_mode) || !(flags & kMoveFileCopyAllowed)) return false;
  // Across volumes: the source goes only once its copy is in place.
  if (!S_ISREG(src.st_mode) || !copy_host_file(source, target, !replace)) return false;
  return ::unlink(source.c_str()) == 0;
}

bool get_file_times(const std::string& path, file_times& out) {
  std::string host;
  if (!host_path_of(path, host)) return false;
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct statx sx;
  const bool ok = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0 &&
                  S_ISREG(sx.stx_mode);
  ::close(fd);
  if (!ok) return false;
  const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  out.creation = to_file_time(born.tv_sec, born.tv_nsec);
  out.last_access = to_file_time(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  out.last_write = to_file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return true;
}

read_only_file::~read_only_file() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

bool read_only_file::open(const std::string& path) {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
  size_ = 0;
  std::string host;
  if (!host_path_of(path, host)) return false;
  const int fd =
      ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the open
  if (fd < 0) return false;
  struct stat st;
  // Only regular files: a folder cannot be opened, and a device or pipe has no size.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

bool read_only_file::read_at(uint64_t offset, void* out, size_t count) const {
  if (handle_ == kNoHandle || offset > size_ || count > size_ - offset) return false;
  char* cursor = static_cast<char*>(out);
  while (count > 0) {
    const ssize_t n = ::pread(static_cast<int>(handle_), cursor, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    cursor += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool append_to_file(const std::string& path, const void* bytes, size_t count, size_t& written) {
  written = 0;
  std::string host;
  if (!host_path_of(path, host)) return false;
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const char* cursor = static_cast<const char*>(bytes);
  while (written < count) {
    const ssize_t n = ::write(fd, cursor + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

bool list_directory(const std::string& folder, std::vector<directory_entry>& out) {
  out.clear();
  std::string host;
  if (!host_path_of(folder, host)) return false;
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return false;
  const std::string prefix = host == "/" ? host : host + "/";
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const uint32_t bits = attributes_at(prefix + name);
    if (bits == kInvalidFileAttributes) continue;  // removed while listing
    out.push_back({utf8_to_ansi(name), bits});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), name_order);
  return true;
}

}  // namespace platform
