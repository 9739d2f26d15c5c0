// The calendar in the machine's time zone, as the C runtime's localtime and mktime give it.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Seconds since 1970-01-01 00:00 UTC.
int64_t seconds_now();

// The local time of `seconds`; false when the system cannot convert it (Windows refuses
// times before 1970 and after the year 3000).
bool to_local_time(int64_t seconds, std::tm& parts);

// The seconds of a local time, out-of-range parts normalised as mktime does (and written back
// into `parts`); -1 when it cannot be represented.
int64_t from_local_time(std::tm& parts);

}  // namespace platform
