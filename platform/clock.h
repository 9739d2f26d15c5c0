// Time since the machine started (GetTickCount).
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since the machine started; wraps after 49.7 days as GetTickCount does.
uint32_t tick_count();

// The same without wrapping (GetTickCount64).
uint64_t tick_count64();

}  // namespace platform
