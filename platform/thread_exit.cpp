// The table of work for one thread's end, shared by both backends: each backend keeps one
// table per thread in a slot of the system's own (not a compiler thread-local) and runs it
// when the thread ends.
#include "platform/thread_exit_table.h"

namespace platform {

bool thread_exit_table::add(void (*work)(void*), void* state) noexcept {
  if (count_ == kMost) return false;
  items_[count_++] = {work, state};
  return true;
}

void thread_exit_table::run() noexcept {
  // Work may register more while it runs (freeing a value can arm a pool): what comes now
  // runs in this same loop.
  while (count_ > 0) {
    const item it = items_[--count_];
    it.work(it.state);
  }
}

}  // namespace platform
