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

// Windows drops trailing dots and spaces of path components.
std::string strip_trailing_dots(const std::string& part) {
  if (part == "." || part == "..") return part;
  size_t end = part.size();
  while (end > 0 && (part[end - 1] == '.' || part[end - 1] == ' ')) --end;
  return end == 0 ? part : part.substr(0, end);
}

// Resolves "." and ".."; with `rooted` a ".." at the top is dropped, otherwise it is kept.
std::vector<std::string> normalize_components(const std::vector<std::string>& parts, bool rooted) {
  std::vector<std::string> out;
  for (const std::string& raw : parts) {
    const std::string part = strip_trailing_dots(raw);
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!rooted)
        out.push_back(part);
      continue;
    }
    out.push_back(part);
  }
  return out;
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

namespace {

// Devices every folder has on Windows: a file name that is one of them (whatever follows a
// dot) names the device, not a file.
bool is_device_name(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.remove_suffix(1);
  for (const char* name : {"CON", "PRN", "AUX", "NUL"})
    if (iequals_ascii(base, name)) return true;
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
      (iequals_ascii(base.substr(0, 3), "COM") || iequals_ascii(base.substr(0, 3), "LPT")))
    return true;
  return false;
}

std::string_view last_component(std::string_view p) {
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  const size_t cut = p.find_last_of("/\\");
  return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

}  // namespace

long windows_path_status(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  const bool device_prefix = p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0;
  if (device_prefix) {
    p = p.substr(4);
    if (p.size() >= 4 && iequals_ascii(p.substr(0, 4), "UNC\\")) return kPathBadNetPath;
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    return kPathBadNetPath;  // the emulated machine has no network shares
  }
  // A ':' belongs only right after a drive letter.
  const size_t drive_colon =
      p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' ? 1 : 0;
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] == ':' && i != drive_colon) return kPathInvalidName;
  return 0;
}

std::string windows_to_host_path(const std::string& input) {
  if (input.empty()) return {};
  if (input[0] == '/' && !(input.size() >= 2 && input[1] == '/')) return input;
  // Names Windows refuses, and network paths, have no host form: nothing is reached through
  // them (a mid-path "C:" or a "//server" would otherwise name a host folder).
  if (windows_path_status(input) != 0) return {};
  const std::string_view name = last_component(input);
  if (is_device_name(name)) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    return iequals_ascii(base, "NUL") ? "/dev/null" : std::string();
  }
  std::string p = ansi_to_utf8(input);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.rfind("//?/", 0) == 0 || p.rfind("//./", 0) == 0) p = p.substr(4);
  const bool trailing_slash = p.size() > 1 && p.back() == '/';

  char drive = 0;
  std::string rest;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    drive = p[0];
    rest = p.substr(2);
    if (rest.empty() || rest[0] != '/') {
      // "C:name" is relative to the current folder when that is on the same drive.
      const std::string cwd = current_directory();
      if (cwd.size() >= 2 && std::tolower(static_cast<unsigned char>(cwd[0])) ==
                                 std::tolower(static_cast<unsigned char>(drive)))
        rest = ansi_to_utf8(cwd.substr(2)) + "/" + rest;
      else
        rest = "/" + rest;
    }
  } else if (p[0] == '/') {
    const std::string cwd = current_directory();
    drive = cwd.empty() ? 'c' : cwd[0];
    rest = p;
  } else {
    const std::vector<std::string> parts = normalize_components(split_path_components(p), false);
    if (parts.empty()) return ".";
    std::string out = resolve_components("", parts);
    if (trailing_slash) out += '/';
    return out;
  }
  // Drives other than the host's own root live inside the machine root: set it up first.
  if (std::tolower(static_cast<unsigned char>(drive)) != 'z') ensure_machine();
  const std::vector<std::string> parts = normalize_components(split_path_components(rest), true);
  std::string out = resolve_components(drive_folder(drive), parts);
  if (trailing_slash && !parts.empty()) out += '/';
  return out;
}

std::string windows_full_path(const std::string& path) {
  if (path.empty()) return {};
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return p;
  std::string prefix;
  std::string rest;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    prefix =
        std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])))) + ":";
    rest = p.substr(2);
    if (rest.empty() || rest[0] != '\\') {
      const std::string cwd = current_directory();
      rest = (cwd.size() >= 2 && std::toupper(static_cast<unsigned char>(cwd[0])) == prefix[0]
                  ? cwd.substr(2)
                  : std::string()) +
             "\\" + rest;
    }
  } else {
    const std::string cwd = current_directory();
    prefix = cwd.substr(0, 2);
    rest = p[0] == '\\' ? p : cwd.substr(2) + "\\" + p;
  }
  const bool trailing = !rest.empty() && rest.back() == '\\';
  const std::vector<std::string> parts = normalize_components(split_path_components(rest), true);
  std::string out = prefix + "\\" + join_components(parts);
  if (trailing && !parts.empty()) out += '\\';
  return out;
}

}  // namespace platform
