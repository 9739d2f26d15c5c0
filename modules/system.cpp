// js.system: facts about the running Windows and the machine, all of them properties.
#include <cstdio>
#include <string>

#include "modules/small_modules.h"
#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "platform/special_folders.h"

namespace os {
namespace {

// Ids start at 1; GetProperty and GetPropertyEx return 0 for any id outside this list.
enum system_member : int32_t {
  kVer = 1,
  kBits,
  kArm,
  kSp,
  kUserLang,
  kSysLang,
  kDpi,
  kWinDir,
  kSysDir,
  kLastInputTime,
  kTickCount,
};

const method_name kMembers[] = {
    {"ver", kVer},
    {"bits", kBits},
    {"arm", kArm},
    {"sp", kSp},
    {"userlang", kUserLang},
    {"syslang", kSysLang},
    {"dpi", kDpi},
    {"windir", kWinDir},
    {"sysdir", kSysDir},
    {"lastinputtime", kLastInputTime},
    {"tickcount", kTickCount},
};

// The folders are read into a buffer of this many bytes; a longer one is not reported.
constexpr size_t kFolderBuffer = 260;

// An empty folder or one of 260 bytes or more leaves the result as it came in.
void store_folder(const std::string& folder, value_ref& result) {
  if (!folder.empty() && folder.size() < kFolderBuffer) result_slot(result).set_text(folder);
}

class CObjSystem : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  // Each known id fills the result slot and returns 1; an unknown id returns 0 with the result
  // untouched.
  int GetProperty(int32_t id, value_ref& result) override {
    switch (id) {
      case kVer: {
        const platform::windows_version v = platform::os_version();
        // Three %u values of at most ten digits plus two dots need 33 bytes with the terminator,
        // so 48 bytes never truncate.
        char text[48];
        std::snprintf(text, sizeof text, "%u.%u.%u", v.major, v.minor, v.build);
        result_slot(result).set_text(text);
        return 1;
      }
      case kBits:
        // Reports 64 only when process_is_wow64 is true, and 32 otherwise.
        result_slot(result).set_i8(platform::process_is_wow64() ? 64 : 32);
        return 1;
      case kArm:
        result_slot(result).set_i8(platform::machine_is_arm64() ? 1 : 0);
        return 1;
      case kSp:
        result_slot(result).set_i8(platform::os_version().service_pack);
        return 1;
      case kUserLang:
        result_slot(result).set_i8(platform::user_language_id());
        return 1;
      case kSysLang:
        result_slot(result).set_i8(platform::system_language_id());
        return 1;
      case kDpi:
        result_slot(result).set_i8(platform::screen_dpi());
        return 1;
      case kWinDir:
        store_folder(platform::windows_folder(), result);
        return 1;
      case kSysDir:
        store_folder(platform::system_folder(), result);
        return 1;
      case kLastInputTime:
        result_slot(result).set_ui8(platform::last_input_tick());
        return 1;
      case kTickCount:
        // tick_count wraps after about 49.7 days, so on a machine running longer than that this
        // value starts again from 0.
        result_slot(result).set_ui8(platform::tick_count());
        return 1;
      default:
        return 0;
    }
  }

  // Only ver serves an assignment to several names: the second gets the service pack.
  int GetPropertyEx(int32_t id, value_ref& result, value_ref* extra, int extra_count) override {
    // Any other id returns 0 here, even one that GetProperty answers.
    if (id != kVer) return 0;
    GetProperty(id, result);
    // Only the first extra name receives the service pack; further extras are left alone, and with
    // none the call acts like GetProperty for ver.
    if (extra && extra_count > 0)
      result_slot(extra[0]).set_ui8(platform::os_version().service_pack);
    return 1;
  }
};

}  // namespace

CObjRegsister* make_system_module() {
  return new CObjSystem();
}

}  // namespace os
