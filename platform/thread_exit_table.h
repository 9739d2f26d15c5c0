// One thread's table of work for its end (see thread_exit.h): fixed, so that adding to it
// never allocates.
#pragma once

#include <cstddef>

namespace platform {

class thread_exit_table {
 public:
  bool add(void (*work)(void*), void* state) noexcept;
  // Runs and removes every item, the latest first.
  void run() noexcept;

 private:
  static constexpr size_t kMost = 16;
  struct item {
    void (*work)(void*);
    void* state;
  };
  item items_[kMost] = {};
  size_t count_ = 0;
};

}  // namespace platform
