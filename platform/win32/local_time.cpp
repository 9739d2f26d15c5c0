/*
 * Converts between seconds since the epoch and local calendar parts through the C runtime's 64-bit
 * time functions.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {

int64_t seconds_now() {
  return static_cast<int64_t>(_time64(nullptr));
}

bool to_local_time(int64_t seconds, std::tm& parts) {
  const __time64_t t = seconds;
  return _localtime64_s(&parts, &t) == 0;
}

int64_t from_local_time(std::tm& parts) {
  return static_cast<int64_t>(_mktime64(&parts));
}

}  // namespace platform
