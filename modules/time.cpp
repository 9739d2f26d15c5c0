// js.time: the clock (now, tickcount) and the calendar in the machine's time zone (format,
// set).
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "modules/arguments.h"
#include "modules/small_modules.h"
#include "platform/clock.h"
#include "platform/local_time.h"

namespace os {
namespace {

enum time_member : int32_t { kNow = 1, kFormat, kSet, kTickCount };

const method_name kMembers[] = {
    {"now", kNow},
    {"format", kFormat},
    {"set", kSet},
    {"tickcount", kTickCount},
};

// The formatted text holds at most this many characters.
constexpr size_t kFormatBuffer = 128;

// The conversions every C runtime the program meets knows. Windows' runtime stops the
// program on any other, so a format that uses one gives "" on both systems.
bool known_conversions(const char* format) {
  static const char kKnown[] = "aAbBcdHIjmMpSUwWxXyYzZ%";
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (!*p || !std::strchr(kKnown, *p)) return false;
  }
  return true;
}

// A calendar part read from an argument less `base`, kept within what struct tm holds.
int calendar_part(const value_ref* args, int argc, int index, int64_t base = 0) {
  const int64_t part = argument_value(args, argc, index).to_i8();
  const int64_t wide = std::clamp<int64_t>(part, INT64_MIN / 2, INT64_MAX / 2) - base;
  return static_cast<int>(std::clamp<int64_t>(wide, INT_MIN, INT_MAX));
}

class CObjTime : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  int GetProperty(int32_t id, value_ref& result) override {
    switch (id) {
      case kNow:
        result_slot(result).set_i8(platform::seconds_now());
        return 1;
      case kTickCount:
        result_slot(result).set_ui8(platform::tick_count());
        return 1;
      default:
        return 0;
    }
  }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    switch (id) {
      case kFormat:
        format(args, argc, result);
        return 1;
      case kSet:
        set(args, argc, result);
        return 1;
      default:
        return CObjRegsister::Invoke(id, args, argc, result);
    }
  }

 private:
  static void format(value_ref* args, int argc, value_ref& result) {
    if (argc < 1) return;
    char text[kFormatBuffer] = {};
    const bool is_format = args[0] && args[0]->is_string();
    const int64_t seconds =
        argc >= 2 ? argument_value(args, argc, 1).to_i8() : platform::seconds_now();
    std::tm parts{};
    if (is_format && known_conversions(args[0]->text_ptr()) &&
        platform::to_local_time(seconds, parts)) {
      if (std::strftime(text, sizeof text, args[0]->text_ptr(), &parts) == 0) text[0] = '\0';
    }
    result_slot(result).set_raw_text(text);
  }

  static void set(value_ref* args, int argc, value_ref& result) {
    if (argc < 1) return;
    std::tm parts{};
    parts.tm_year = calendar_part(args, argc, 0, 1900);
    parts.tm_mon = calendar_part(args, argc, 1, 1);
    parts.tm_mday = calendar_part(args, argc, 2);
    parts.tm_hour = calendar_part(args, argc, 3);
    parts.tm_min = calendar_part(args, argc, 4);
    parts.tm_sec = calendar_part(args, argc, 5);
    parts.tm_isdst = calendar_part(args, argc, 6);
    result_slot(result).set_i8(platform::from_local_time(parts));
  }
};

}  // namespace

CObjRegsister* make_time_module() {
  return new CObjTime();
}

}  // namespace os
