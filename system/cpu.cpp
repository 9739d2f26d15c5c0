// js.cpu: the processors' number, cores, signature, speed and name (properties only).
#include <cstdio>
#include <cstring>
#include <string>

#include "modules/small_modules.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "system/fact_modules.h"

namespace os {
namespace {

enum cpu_member : int32_t { kCount = 1, kCoreCount, kId, kMhz, kName };

const method_name kMembers[] = {
    {"count", kCount}, {"corecount", kCoreCount}, {"id", kId}, {"mhz", kMhz}, {"name", kName},
};

constexpr const char* kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr uint32_t kNameBuffer = 256;

// Reads a value of the first processor's key into `size` bytes at `data`; false when the
// key or value cannot be read or the value is larger.
bool read_processor_value(const char* name, void* data, uint32_t size) {
  platform::reg_key key;
  if (platform::reg_open_key(platform::reg_key::predefined(platform::reg_root::local_machine),
                             kProcessorKey, platform::kKeyRead, key) != platform::kErrorSuccess)
    return false;
  uint32_t type = 0;
  return platform::reg_query_value(key, name, &type, data, &size) == platform::kErrorSuccess;
}

// Each byte of EDX and then of EAX, lowest first, as two lowercase hexadecimal digits.
std::string signature_text(const platform::processor_signature& signature) {
  std::string text;
  for (uint32_t word : {signature.edx, signature.eax}) {
    for (int byte = 0; byte < 4; ++byte) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%.2x", (word >> (8 * byte)) & 0xFFu);
      text += digits;
    }
  }
  return text;
}

class CObjCpu : public CObjRegsister {
 public:
  explicit CObjCpu(unsigned (*count_cores)()) : count_cores_(count_cores) {}

  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  int GetProperty(int32_t id, value_ref& result) override {
    switch (id) {
      case kCount:
        result_slot(result).set_ui8(platform::processor_count());
        return 1;
      case kCoreCount:
        if (cores_ == 0) cores_ = count_cores_();
        result_slot(result).set_i8(cores_);
        return 1;
      case kId:
        if (auto signature = platform::read_processor_signature())
          result_slot(result).set_text(signature_text(*signature));
        return 1;
      case kMhz: {
        uint32_t mhz = 0;
        if (read_processor_value("~MHz", &mhz, sizeof mhz)) result_slot(result).set_ui8(mhz);
        return 1;
      }
      case kName: {
        char name[kNameBuffer] = {};
        if (read_processor_value("ProcessorNameString", name, sizeof name))
          result_slot(result).set_text(std::string(name, strnlen(name, sizeof name)));
        return 1;
      }
      default:
        return 0;
    }
  }

 private:
  unsigned (*count_cores_)();
  uint32_t cores_ = 0;  // kept once it is known
};

}  // namespace

CObjRegsister* make_cpu_module(unsigned (*count_cores)()) {
  return new CObjCpu(count_cores);
}

CObjRegsister* make_cpu_module() {
  return make_cpu_module(platform::processor_core_count);
}

}  // namespace os
