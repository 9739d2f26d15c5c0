#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/codepage.h"
#include "platform/linux/beside_file.h"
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

// A path that ends in a separator names a folder: the calls that open files refuse it, as
// CreateFile does, rather than reading it as the file before the separator.
bool ends_in_separator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

bool host_file_path_of(const std::string& path, std::string& host) {
  return !ends_in_separator(path) && host_path_of(path, host);
}

std::string last_component(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

std::string folder_component(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens what is there without ever waiting: a FIFO or a device opens at once (and is then
// refused by its type) instead of blocking until another side appears.
int open_without_blocking(const std::string& host, int flags, mode_t mode = 0) {
  const int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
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

// Copies host file `from` to host path `to` through a temporary file beside `to`.
bool copy_host_file(const std::string& from, const std::string& to, bool fail_if_exists) {
  const int source = open_without_blocking(from, O_RDONLY);
  if (source < 0) return false;
  struct stat st;
  struct stat existing;
  bool ok = ::fstat(source, &st) == 0;
  // An existing target is replaced only with leave, only when it is a writable file.
  if (ok && ::lstat(to.c_str(), &existing) == 0)
    ok = !fail_if_exists && !S_ISDIR(existing.st_mode) && (existing.st_mode & S_IWUSR);
  beside_file copy(to);
  ok = ok && copy.create(st.st_mode & 07777) && copy_bytes(source, copy.fd());
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(copy.fd(), times) == 0 && copy.commit(!fail_if_exists);
  }
  ::close(source);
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
  if (!host_file_path_of(path, host)) return create_outcome::failed;
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? create_outcome::exists : create_outcome::failed;
  ::close(fd);
  return create_outcome::created;
}

bool delete_file(const std::string& path) {
  std::string host;
  if (!host_file_path_of(path, host)) return false;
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
  if (!host_file_path_of(from, source) || !host_file_path_of(to, target)) return false;
  struct stat a;
  struct stat b;
  // Copying a file onto itself would truncate it.
  if (::stat(source.c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0 && same_inode(a, b))
    return false;
  return copy_host_file(source, target, fail_if_exists);
}

namespace {

// The last name of a path as the caller spelled it (the host path found for an existing
// entry may spell it in another case).
std::string given_name(const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    std::string host = path;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    return last_component(host);
  }
  const windows_path parsed = parse_windows_path(ansi_to_utf8(path));
  return parsed.names.empty() ? std::string() : parsed.names.back();
}

// A move whose target names the source's own file. The same entry spelled in another case is
// renamed to the new spelling; another name of the file (a hard link) is kept, taking the
// spelling asked for, and the source's name goes, as NTFS does when a rename lands on a link
// of the same file.
bool move_onto_same_file(const std::string& source, const std::string& target,
                         const struct stat& file, const std::string& wanted_name) {
  struct stat source_folder;
  struct stat target_folder;
  if (::stat(folder_component(source).c_str(), &source_folder) != 0 ||
      ::stat(folder_component(target).c_str(), &target_folder) != 0)
    return false;
  const bool same_folder = same_inode(source_folder, target_folder);
  const std::string target_name = last_component(target);
  const std::string wanted = wanted_name.empty() || !iequals(wanted_name, target_name)
                                 ? target
                                 : folder_component(target) + "/" + wanted_name;
  if (same_folder && last_component(source) == target_name)
    return wanted == target || rename_no_replace(source, wanted);
  // Folders have no second names: the same folder reached two ways is no move.
  if (S_ISDIR(file.st_mode) || ::unlink(source.c_str()) != 0) return false;
  return wanted == target || rename_no_replace(target, wanted);
}

}  // namespace

bool move_file(const std::string& from, const std::string& to, uint32_t flags) {
  std::string source;
  std::string target;
  if (!host_path_of(from, source) || !host_path_of(to, target)) return false;
  if (flags & kMoveFileDelayUntilReboot) return false;
  struct stat src;
  if (::lstat(source.c_str(), &src) != 0) return false;
  if (!S_ISDIR(src.st_mode) && (ends_in_separator(from) || ends_in_separator(to))) return false;
  struct stat dst;
  const bool target_exists = ::lstat(target.c_str(), &dst) == 0;
  if (target_exists && same_inode(src, dst))
    return move_onto_same_file(source, target, src, given_name(to));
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
  if (!host_file_path_of(path, host)) return false;
  const int fd = open_without_blocking(host, O_RDONLY);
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
  if (!host_file_path_of(path, host)) return false;
  // Only regular files: a folder cannot be opened, and a device or pipe has no size.
  const int fd = open_without_blocking(host, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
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
  if (!host_file_path_of(path, host)) return false;
  // A FIFO without a reader would block the open, one with a reader every write: only a file.
  const int fd = open_without_blocking(host, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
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

namespace {

// Nesting a folder removal follows before it gives up (no Windows path is that deep).
constexpr int kMaxRemoveDepth = 512;

std::function<void(const std::string&)>& folder_walk_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// The names in an open folder, "." and ".." left out.
bool folder_names(int folder, std::vector<std::string>& names) {
  names.clear();
  const int listing = ::dup(folder);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

bool empty_folder(int folder, const std::string& shown, int depth);

// Removes one entry of an open folder: a sub-folder with everything in it, anything else
// (files, links, whatever a link leads to left alone) as DeleteFile would. Every step works on
// the open folders, so an entry swapped for a link while the walk goes on is never entered.
bool remove_entry(int folder, const std::string& name, const std::string& shown, int depth) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return false;  // read-only
    return ::unlinkat(folder, name.c_str(), 0) == 0;
  }
  const int child =
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (child < 0) return false;
  struct stat opened;
  struct stat here;
  // The folder looked at must be the folder opened. A folder with another file system mounted
  // on it is a mount point, as on Windows: it is removed (which fails while mounted), never
  // walked into.
  if (::fstat(child, &opened) != 0 || !same_inode(st, opened) || ::fstat(folder, &here) != 0) {
    ::close(child);
    return false;
  }
  const bool ok =
      opened.st_dev != here.st_dev || empty_folder(child, shown + "/" + name, depth + 1);
  ::close(child);
  return ok && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes what an open folder holds; names starting with '.' are passed over.
bool empty_folder(int folder, const std::string& shown, int depth) {
  if (depth > kMaxRemoveDepth) return false;
  std::vector<std::string> names;
  if (!folder_names(folder, names)) return false;
  if (folder_walk_hook()) folder_walk_hook()(shown);
  for (const std::string& name : names)
    if (name[0] != '.' && !remove_entry(folder, name, shown, depth)) return false;
  return true;
}

}  // namespace

void set_folder_walk_hook(std::function<void(const std::string&)> hook) {
  folder_walk_hook() = std::move(hook);
}

bool remove_folder_tree(const std::string& folder) {
  std::string host;
  if (!host_path_of(folder, host) || host == "/") return false;
  // The folder's own parent is reached by its path; everything below it through open folders.
  const int parent =
      ::open(folder_component(host).c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (parent < 0) return false;
  const std::string name = last_component(host);
  struct stat st;
  bool ok = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (ok && S_ISLNK(st.st_mode)) {
    // Named itself, a link to a folder is removed as the link, as a junction is.
    struct stat target;
    ok = ::fstatat(parent, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode) &&
         ::unlinkat(parent, name.c_str(), 0) == 0;
  } else if (ok && S_ISDIR(st.st_mode)) {
    const int top =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    ok = top >= 0 && ::fstat(top, &opened) == 0 && same_inode(st, opened) &&
         empty_folder(top, host, 0);
    if (top >= 0) ::close(top);
    ok = ok && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
  } else {
    ok = false;
  }
  ::close(parent);
  return ok;
}

}  // namespace platform
