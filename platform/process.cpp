/*
 * Gives the running program's path in Windows form, and COM setup calls that do nothing here.
 */
#include "platform/process.h"

#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/paths.h"

namespace platform {

std::string module_file_name() {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // A failed read gives an empty path.
  if (n <= 0) return {};
  return host_to_windows_path(std::string(buffer.data(), static_cast<size_t>(n)));
}

void co_initialize() {}
void co_uninitialize() {}

}  // namespace platform
