/*
 * Validates a runtime open-mode text against the letters open_runtime_file accepts.
 */
#include "platform/runtime_file.h"

#include <cstring>

namespace platform {

bool valid_runtime_mode(const std::string& mode) {
  if (mode.empty() || std::strchr("rwa", mode[0]) == nullptr) return false;
  for (size_t i = 1; i < mode.size(); ++i)
    if (std::strchr("+btxcnNSRTD", mode[i]) == nullptr || mode[i] == '\0') return false;
  return true;
}

}  // namespace platform
