/*
 * Gives xrange an entry at each position i below the count, equal to start plus i and computed on
 * demand. The constructor takes either a count alone, starting at 0, or a start and a count, so
 * xrange(5, 3) yields 5, 6 and 7.
 */
#include "values/xrange.h"

#include <climits>

#include "values/builtin_object.h"

namespace os {
namespace {

constexpr int32_t kCloneMethod = 2;  // the table method "clone"

}  // namespace

xrange::xrange(int64_t start, int64_t count) : start_(start), count_(count) {
  mark_builtin(*this, "xrange");
}

int xrange::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                     int extra_count) {
  // A copy holds the stored entries only, not the computed values.
  if (id == kCloneMethod) {
    // Values are copied into fresh holders while the key holders are shared with this object.
    auto* copy = new varobject();
    for (const table_entry& e : entries_) {
      value_ref item = new_value();
      if (e.value) item->copy_from(*e.value);
      copy->Add(e.key, item);
    }
    return hand_out(copy, result) ? 1 : 0;
  }
  return varobject::InvokeEx(id, args, argc, result, extra, extra_count);
}

value_ref& xrange::LookupAt(int position) {
  value_ref& holder = get_nil_ref();
  if (in_range(position)) holder = i8_value(value_at(position));
  return holder;
}

std::pair<value_ref, value_ref> xrange::PairAt(int position) {
  if (!in_range(position)) return {};
  // The key is a null holder, since no keys are stored for the computed values.
  return {value_ref(), i8_value(value_at(position))};
}

int xrange::Size() {
  if (count_ <= 0) return 0;
  // A count of 3000000000 gives INT_MAX.
  return count_ > INT_MAX ? INT_MAX : static_cast<int>(count_);
}

bool construct_xrange(value_ref* args, int argc, value_ref& result) {
  int64_t start = 0;
  int64_t count = 0;
  if (argc == 1) count = args[0]->to_i8();
  if (argc >= 2) {
    start = args[0]->to_i8();
    count = args[1]->to_i8();
  }
  return hand_out(new xrange(start, count), result);
}

}  // namespace os
