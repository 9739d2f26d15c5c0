// The built-in class "xrange": a read-only list of consecutive integers that stores none of
// them.
#pragma once

#include "values/varobject.h"

namespace os {

class xrange : public varobject {
 public:
  xrange(int64_t start, int64_t count);

  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;
  value_ref& LookupAt(int position) override;
  std::pair<value_ref, value_ref> PairAt(int position) override;
  // The count as a table size: 0 for a negative count, at most the largest int.
  int Size() override;

 private:
  bool in_range(int position) const {
    return position >= 0 && static_cast<int64_t>(position) < count_;
  }
  int64_t value_at(int position) const {
    // 64-bit arithmetic that wraps instead of overflowing.
    return static_cast<int64_t>(static_cast<uint64_t>(start_) + static_cast<uint64_t>(position));
  }

  int64_t start_;
  int64_t count_;
};

bool construct_xrange(value_ref* args, int argc, value_ref& result);

}  // namespace os
