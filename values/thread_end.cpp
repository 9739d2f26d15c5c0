// Work registered to run when a thread ends (the blocks a thread keeps go back).
#include <cstddef>

#include "values/script_shared_ptr.h"

namespace os {
namespace {

// A fixed table: registering happens while memory is being freed, so it must not allocate.
struct thread_end_work {
  static constexpr size_t kMost = 16;
  void (*work[kMost])() = {};
  size_t count = 0;
  ~thread_end_work();
};

thread_local thread_end_work t_at_end;
// Set once the table has run: what registers later is told no (and keeps nothing).
thread_local bool t_ended = false;

thread_end_work::~thread_end_work() {
  t_ended = true;
  while (count > 0) work[--count]();
}

}  // namespace

bool ReleaseAtThreadEnd(void (*release)()) noexcept {
  if (t_ended || t_at_end.count == thread_end_work::kMost) return false;
  t_at_end.work[t_at_end.count++] = release;
  return true;
}

}  // namespace os
