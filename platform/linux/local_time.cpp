// The emulated machine keeps the host's time zone (TZ, or the host's own setting).
#include "platform/local_time.h"

#include <time.h>

namespace platform {

int64_t seconds_now() {
  return static_cast<int64_t>(::time(nullptr));
}

bool to_local_time(int64_t seconds, std::tm& parts) {
  const time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, &parts) != nullptr;
}

int64_t from_local_time(std::tm& parts) {
  return static_cast<int64_t>(mktime(&parts));
}

}  // namespace platform
