// libFuzzer target: runs arbitrary text as a script on a fresh engine.
//
// The fuzzing build defines SETLET_STEP_BUDGET, so every engine aborts itself after a
// fixed amount of work and endless loops end. A script can also grow memory without end
// in a few statements (a string doubled in a loop); a watcher aborts the engine once the
// input has taken too much new memory. No debugger-output sink is installed, so the
// scripts' output goes nowhere.
#include <sanitizer/allocator_interface.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/cscript.h"

#ifndef SETLET_STEP_BUDGET
#error "the fuzz target needs a build with SETLET_STEP_BUDGET defined"
#endif

namespace {

// New memory one input may take before its engine is told to abort. The abort takes
// effect at the next statement, so one more doubling can still happen.
constexpr size_t kMemoryBudget = size_t{32} << 20;

// Polls the allocator from its own thread and aborts the watched engine past the budget.
class memory_watch {
 public:
  static memory_watch& instance() {
    static memory_watch* watch = new memory_watch();  // lives until the process exits
    return *watch;
  }

  void begin(os::CScript& engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_ = &engine;
    baseline_ = __sanitizer_get_current_allocated_bytes();
  }

  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_ = nullptr;
  }

 private:
  memory_watch() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> lock(mutex_);
      if (engine_ && __sanitizer_get_current_allocated_bytes() > baseline_ + kMemoryBudget)
        engine_->set_abort();
    }
  }

  std::mutex mutex_;
  os::CScript* engine_ = nullptr;
  size_t baseline_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // ExecText reads up to the first NUL, as it does for any script text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  memory_watch& watch = memory_watch::instance();
  os::CScript engine;
  watch.begin(engine);
  engine.ExecText(text.c_str());
  watch.end();
  return 0;
}
