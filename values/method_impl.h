// Methods of values: a name is turned into a numeric id, then the id is invoked.
#pragma once

#include <cstdint>

#include "values/variant.h"

namespace os {

// Method ids: 1 and up name a method; 0 names nothing; the abort id stops the script.
inline constexpr int32_t kNoMethod = 0;
inline constexpr int32_t kAbortMethodId = INT32_MIN;

class variant_method_impl {
 public:
  virtual int32_t GetMethodId(const char* name) = 0;
  // `args` holds `argc` holders (never nil); `extra` holds `extra_count` result holders for
  // calls that assign to several names.
  virtual int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                       int extra_count) = 0;

 protected:
  ~variant_method_impl() = default;
};

}  // namespace os
