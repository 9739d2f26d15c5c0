/*
 * Millisecond ticks from the boot-time clock, which counts through suspend, else the monotonic
 * clock; the 32-bit count wraps after about 49.7 days.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

uint64_t tick_count64() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t tick_count() {
  return static_cast<uint32_t>(tick_count64());
}

}  // namespace platform
