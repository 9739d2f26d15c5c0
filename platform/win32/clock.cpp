/*
 * Reads the system's millisecond tick counters; the 32-bit one wraps.
 */
#include "platform/clock.h"

#include <windows.h>

namespace platform {

uint32_t tick_count() {
  return GetTickCount();
}

uint64_t tick_count64() {
  return GetTickCount64();
}

}  // namespace platform
