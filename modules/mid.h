// js.mid: the machine identifier the security product stored on the machine ("mid") and the
// second identifier stored beside it ("m2"), as read-only members.
#pragma once

#include "values/host_module.h"

namespace os {

class CObjMid : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override;
  int GetProperty(int32_t id, value_ref& result) override;
};

}  // namespace os
