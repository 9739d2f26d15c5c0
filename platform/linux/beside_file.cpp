#include "platform/linux/beside_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr char kStem[] = ".setlet-";
constexpr size_t kRandomLength = 6;  // the "XXXXXX" of mkostemp
// A temporary can be taken away by a cleaner between its creation and its lock; a new one is
// made then, a few times at most.
constexpr int kCreateAttempts = 8;

std::string folder_of(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

std::string name_of(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Whether `name` is the target's name, the stem and a random part as mkostemp makes it.
bool is_temporary_name(const std::string& name, const std::string& target_name) {
  const std::string prefix = target_name + kStem;
  if (name.size() != prefix.size() + kRandomLength || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes one temporary when it is certainly a stale one of ours: a plain file (never a link,
// never followed), owned by this user, with no other name, and not locked by a live writer.
void remove_if_stale(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  struct stat again;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == st.st_dev &&
      again.st_ino == st.st_ino)
    ::unlinkat(folder, name, 0);
  ::close(fd);
}

void remove_stale_temporaries(const std::string& target) {
  const int folder = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  const int listing = ::dup(folder);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    ::close(folder);
    return;
  }
  const std::string target_name = name_of(target);
  while (const struct dirent* entry = ::readdir(dir))
    if (is_temporary_name(entry->d_name, target_name)) remove_if_stale(folder, entry->d_name);
  ::closedir(dir);
  ::close(folder);
}

}  // namespace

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

bool rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

beside_file::beside_file(std::string host_target) : target_(std::move(host_target)) {}

beside_file::~beside_file() {
  if (fd_ < 0) return;
  ::unlink(temp_.c_str());
  ::close(fd_);
}

bool beside_file::create(mode_t mode) {
  if (fd_ >= 0 || target_.empty() || target_.back() == '/') return false;
  remove_stale_temporaries(target_);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string temp = target_ + kStem + std::string(kRandomLength, 'X');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // a cleaner took it for a stale one and removes it
      continue;
    }
    if (::fchmod(fd, mode) != 0) {
      ::unlink(temp.c_str());
      ::close(fd);
      return false;
    }
    fd_ = fd;
    temp_ = std::move(temp);
    return true;
  }
  return false;
}

bool beside_file::commit(bool replace) {
  if (fd_ < 0) return false;
  // Renamed while still open and locked, so no cleaner ever takes it for a stale one.
  const bool ok = ::fsync(fd_) == 0 && (replace ? ::rename(temp_.c_str(), target_.c_str()) == 0
                                                : rename_no_replace(temp_, target_));
  if (!ok) ::unlink(temp_.c_str());
  ::close(fd_);
  fd_ = -1;
  return ok;
}

}  // namespace platform
