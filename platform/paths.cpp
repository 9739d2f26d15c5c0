/*
 * Maps a host path onto drive Z: by prefixing "Z:" and turning each '/' into '\'; an empty path
 * becomes "Z:\".
 */
#include "platform/paths.h"

namespace platform {

std::string host_to_windows_path(const std::string& host_path) {
  std::string out = "Z:";
  for (char c : host_path) out += (c == '/') ? '\\' : c;
  if (out.size() == 2) out += '\\';
  return out;
}

}  // namespace platform
