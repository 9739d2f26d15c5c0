#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace platform {

std::string windows_to_host_path(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  // Drive Z: is the host's root folder.
  if (out.size() >= 2 && (out[0] == 'Z' || out[0] == 'z') && out[1] == ':') {
    out = out.substr(2);
    if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  }
  return out;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(windows_to_host_path(path).c_str(), &st) == 0;
}

read_status read_whole_file(const std::string& path, std::string& contents) {
  contents.clear();
  const std::string host = windows_to_host_path(path);
  struct stat st;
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

}  // namespace platform
