// js.memory: the machine's physical memory, in all and available (properties only).
#include "modules/small_modules.h"
#include "platform/machine_facts.h"
#include "system/fact_modules.h"

namespace os {
namespace {

enum memory_member : int32_t { kTotal = 1, kFree };

const method_name kMembers[] = {
    {"total", kTotal},
    {"free", kFree},
};

class CObjMemory : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  // An unknown id returns 0, meaning no such property.
  int GetProperty(int32_t id, value_ref& result) override {
    if (id != kTotal && id != kFree) return 0;
    // When the status cannot be read, the method still returns 1 but leaves result unset.
    if (auto status = platform::read_memory_status()) {
      // Both figures are stored as unsigned 64-bit numbers, as read_memory_status reports them.
      result_slot(result).set_ui8(id == kTotal ? status->total : status->available);
    }
    return 1;
  }
};

}  // namespace

CObjRegsister* make_memory_module() {
  return new CObjMemory();
}

}  // namespace os
