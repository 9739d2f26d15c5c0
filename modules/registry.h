// js.registry: reads, writes, deletes and enumerates values and keys of the registry. Every
// call opens the key it needs, does one operation and closes the key again.
#pragma once

#include "values/host_module.h"

namespace os {

class CObjReg : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override;
  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override;
  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;
};

}  // namespace os
