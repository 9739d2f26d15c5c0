// js.rand: pseudo-random numbers 0 to 32767 from the Windows C runtime's generator, seeded
// with the time in seconds when a script first uses the module. The generator is kept here
// so that both systems give the same sequence for a seed.
#include <cstdint>

#include "modules/small_modules.h"
#include "platform/local_time.h"

namespace os {
namespace {

enum rand_member : int32_t { kR = 1, kMin, kMax };

const method_name kMembers[] = {
    {"r", kR},
    {"min", kMin},
    {"max", kMax},
};

class CObjRand : public CObjRegsister {
 public:
  CObjRand() : seed_(static_cast<uint32_t>(platform::seconds_now())) {}

  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  int GetProperty(int32_t id, value_ref& result) override {
    if (id != kR) return 0;
    result_slot(result).set_i8(next());
    return 1;
  }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    if (id != kMin && id != kMax) return CObjRegsister::Invoke(id, args, argc, result);
    if (argc < 1 || !args[0]) return 1;
    const int64_t n = args[0]->to_i8();
    if (id == kMin) {
      // Wraps as the 64-bit sum does rather than overflowing.
      result_slot(result).set_i8(
          static_cast<int64_t>(static_cast<uint64_t>(n) + static_cast<uint64_t>(next())));
    } else if (n > 0) {
      result_slot(result).set_i8(next() % n);
    }
    return 1;
  }

 private:
  // The runtime's linear congruential step; the value is bits 16 to 30 of the state.
  int64_t next() {
    seed_ = seed_ * 214013u + 2531011u;
    return (seed_ >> 16) & 0x7FFF;
  }

  uint32_t seed_;
};

}  // namespace

CObjRegsister* make_rand_module() {
  return new CObjRand();
}

}  // namespace os
