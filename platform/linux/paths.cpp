#include "platform/paths.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string host_cwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

std::string join_host(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool host_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The name in `dir` that equals `name` without regard to case, or empty.
std::string find_ignoring_case(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  const std::string wanted = fold_case(name);
  std::string found;
  while (dirent* e = readdir(d)) {
    if (fold_case(e->d_name) == wanted) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Appends components to `base`, taking the on-disk spelling of each existing component.
std::string resolve_components(const std::string& base, const std::vector<std::string>& parts) {
  std::string current = base;
  bool looking = true;
  for (const std::string& part : parts) {
    std::string name = part;
    if (looking && part != "..") {
      const std::string exact = join_host(current, part);
      if (!host_exists(exact)) {
        const std::string match = find_ignoring_case(current, part);
        if (match.empty())
          looking = false;
        else
          name = match;
      }
    }
    current = join_host(current, name);
  }
  return current;
}

struct drive_cache {
  std::mutex lock;
  std::string root;
  struct timespec stamp {};
  std::vector<drive_mapping> drives;
};

drive_cache& drives_cache() {
  static drive_cache cache;
  return cache;
}

std::vector<drive_mapping> read_drives(const std::string& root) {
  std::vector<drive_mapping> drives;
  const std::string dosdevices = root + "/dosdevices";
  if (DIR* d = opendir(dosdevices.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
        continue;
      char target[PATH_MAX];
      const ssize_t n = readlink((dosdevices + "/" + name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string host(target, static_cast<size_t>(n));
      if (host[0] != '/') host = dosdevices + "/" + host;
      drives.push_back({static_cast<char>(std::tolower(static_cast<unsigned char>(name[0]))),
                        normalize_host_path(host)});
    }
    closedir(d);
  }
  if (drives.empty()) {
    // A root not set up yet still has its two standard drives.
    drives.push_back({'c', root + "/drive_c"});
    drives.push_back({'z', "/"});
  }
  std::sort(drives.begin(), drives.end(),
            [](const drive_mapping& a, const drive_mapping& b) { return a.letter < b.letter; });
  return drives;
}

std::string drive_folder(char letter) {
  letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  for (const drive_mapping& d : machine_drives())
    if (d.letter == letter) return d.host;
  // An unknown drive: a path that does not exist, so every use of it fails as on Windows.
  return machine_root() + "/dosdevices/" + letter + ":";
}

}  // namespace

std::string normalize_host_path(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::vector<drive_mapping> machine_drives() {
  const std::string root = machine_root();
  struct stat st {};
  const bool have_dir = stat((root + "/dosdevices").c_str(), &st) == 0;
  drive_cache& cache = drives_cache();
  std::lock_guard<std::mutex> lock(cache.lock);
  if (cache.root != root || !have_dir || cache.stamp.tv_sec != st.st_mtim.tv_sec ||
      cache.stamp.tv_nsec != st.st_mtim.tv_nsec) {
    cache.drives = read_drives(root);
    cache.root = have_dir ? root : std::string();
    cache.stamp = st.st_mtim;
  }
  return cache.drives;
}

std::string host_to_windows_path(const std::string& host_path) {
  if (host_path.empty()) return {};
  std::string absolute = host_path[0] == '/' ? host_path : join_host(host_cwd(), host_path);
  absolute = normalize_host_path(absolute);
  std::vector<std::string> candidates{absolute};
  if (std::string real = real_path(absolute); !real.empty() && real != absolute)
    candidates.push_back(real);

  char best_letter = 'z';
  std::string best_rest = absolute;
  size_t best_length = 0;
  for (const drive_mapping& drive : machine_drives()) {
    std::vector<std::string> targets{drive.host};
    if (std::string real = real_path(drive.host); !real.empty() && real != drive.host)
      targets.push_back(real);
    for (const std::string& target : targets) {
      for (const std::string& candidate : candidates) {
        const bool whole_host = target == "/";
        const bool inside =
            whole_host || candidate == target ||
            (candidate.size() > target.size() && candidate.compare(0, target.size(), target) == 0 &&
             candidate[target.size()] == '/');
        if (!inside) continue;
        const size_t length = whole_host ? 1 : target.size();
        if (length > best_length) {
          best_length = length;
          best_letter = drive.letter;
          best_rest = whole_host ? candidate : candidate.substr(target.size());
        }
      }
    }
  }
  std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(best_letter))));
  out += ":";
  for (char c : best_rest) out += c == '/' ? '\\' : c;
  if (out.size() == 2) out += '\\';
  return utf8_to_ansi(out);
}

std::string current_directory() {
  return host_to_windows_path(host_cwd());
}

long windows_path_status(const std::string& path) {
  const windows_path parsed = parse_windows_path(path);
  switch (parsed.kind) {
    case windows_path::form::network:
      return kPathBadNetPath;  // the emulated machine has no network shares
    case windows_path::form::device:
      // Volumes by name, pipes and the like: the emulated machine has none of them, but a
      // device path that is just a device name ("\\.\NUL") still names that device.
      return reserved_device_of(parsed).empty() ? kPathNotFound : 0;
    default:
      break;
  }
  // A ':' belongs only right after a drive letter; a name such as "x.s:stream" or a "C:" in
  // the middle of a path names no file.
  for (const std::string& name : parsed.names)
    if (name.find(':') != std::string::npos) return kPathInvalidName;
  return 0;
}

namespace {

// A path made absolute against the current folder `cwd` (given in the path's own encoding)
// where it needs one: relative names join the current folder, a rooted path takes its drive,
// and "C:name" the current folder when that is on C: (otherwise the drive's root).
windows_path absolute_form(const windows_path& parsed, const std::string& cwd) {
  switch (parsed.kind) {
    case windows_path::form::relative:
    case windows_path::form::rooted:
    case windows_path::form::drive_relative: {
      const char cwd_drive =
          cwd.size() >= 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(cwd[0])))
                          : 'C';
      std::string base;
      if (parsed.kind == windows_path::form::rooted)
        base = std::string(1, cwd_drive) + ":\\";
      else if (parsed.kind == windows_path::form::relative || parsed.drive == cwd_drive)
        base = cwd;
      else
        base = std::string(1, parsed.drive) + ":\\";
      std::string names = join_components(parsed.names);
      if (parsed.trailing_separator) names += '\\';
      return parse_windows_path(names.empty() ? base : base + "\\" + names);
    }
    default:
      return parsed;
  }
}

}  // namespace

std::string windows_to_host_path(const std::string& input) {
  if (input.empty()) return {};
  if (input[0] == '/' && !(input.size() >= 2 && input[1] == '/')) return input;
  // Names Windows refuses, and network paths, have no host form: nothing is reached through
  // them (a mid-path "C:" or a "//server" would otherwise name a host folder).
  if (windows_path_status(input) != 0) return {};
  const windows_path parsed = parse_windows_path(ansi_to_utf8(input));
  if (const std::string device = reserved_device_of(parsed); !device.empty())
    return device == "NUL" ? "/dev/null" : std::string();
  if (parsed.kind == windows_path::form::relative) {
    if (parsed.names.empty()) return ".";
    std::string out = resolve_components("", parsed.names);
    if (parsed.trailing_separator) out += '/';
    return out;
  }
  const windows_path full = parsed.kind == windows_path::form::drive
                                ? parsed
                                : absolute_form(parsed, ansi_to_utf8(current_directory()));
  if (full.kind != windows_path::form::drive) return {};
  // Drives other than the host's own root live inside the machine root: set it up first.
  if (full.drive != 'Z') ensure_machine();
  std::string out = resolve_components(drive_folder(full.drive), full.names);
  if (full.trailing_separator) out += '/';
  return out;
}

std::string windows_full_path(const std::string& path) {
  if (path.empty()) return {};
  const windows_path parsed = parse_windows_path(path);
  if (parsed.kind == windows_path::form::device) {
    std::string same = path;
    for (char& c : same)
      if (c == '/') c = '\\';
    return same;
  }
  if (parsed.kind == windows_path::form::drive || parsed.kind == windows_path::form::network)
    return parsed.text();
  return absolute_form(parsed, current_directory()).text();
}

namespace {

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folders that stand for a whole drive here: the host's root, every drive's folder and
// the machine root itself.
bool is_host_root_folder(const std::string& host) {
  struct stat entry;
  // The entry itself, not what a link leads to: a link is removed as a link.
  if (::lstat(host.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode)) return false;
  std::vector<std::string> roots{"/", machine_root()};
  for (const drive_mapping& drive : machine_drives()) roots.push_back(drive.host);
  for (const std::string& root : roots) {
    struct stat st;
    if (::stat(root.c_str(), &st) == 0 && same_entry(st, entry)) return true;
  }
  return false;
}

}  // namespace

bool names_volume_root(const std::string& path) {
  if (path.empty()) return false;
  const bool host_form = path[0] == '/' && !(path.size() >= 2 && path[1] == '/');
  if (!host_form && parse_windows_path(windows_full_path(path)).is_root()) return true;
  const std::string host = windows_to_host_path(path);
  return !host.empty() && is_host_root_folder(host);
}

}  // namespace platform
