// The built-in class "struct": a record's values with its layout, packed to and unpacked from
// byte streams.
#pragma once

#include "values/varobject.h"

namespace os {

class varstruct : public varobject {
 public:
  varstruct(value_ref* args, int argc);

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;
  // A member's value first, then the layout (s.__len__), then the object's own entries.
  value_ref& LookupNamed(const char* name) override;
  void ReleaseHolders(std::vector<value_ref>& out) override;

 private:
  varobject* definition();
  int64_t pack_value();

  value_ref layout_;  // an object value holding the layout table, or nil
  value_ref values_;  // an object value holding the values table, or nil
};

bool construct_struct(value_ref* args, int argc, value_ref& result);

}  // namespace os
