// libFuzzer target: runs arbitrary text as a script on a fresh engine, once with the engine's
// caches on and once with them off, and reports any difference in what the two runs show
// (the result, the debugger output, the globals left); see differences_are_fatal.
//
// The fuzzing build defines SETLET_STEP_BUDGET, so every engine aborts itself after a
// fixed amount of work and endless loops end. A script can also grow memory without end
// in a few statements (a string doubled in a loop); a watcher aborts the engine once the
// input has taken too much new memory. A run stopped either way is not compared: the two
// ways do different amounts of work. Nor is a script whose output changes from one run to
// the next (times, files it leaves for the next run): a second run with the caches on must
// show what the first showed for the comparison to count.
#include <sanitizer/allocator_interface.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/cscript.h"
#include "platform/debug_output.h"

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
    tripped_ = false;
    baseline_ = __sanitizer_get_current_allocated_bytes();
  }

  // Whether the engine was told to abort since begin().
  bool end() {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_ = nullptr;
    return tripped_;
  }

 private:
  memory_watch() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> lock(mutex_);
      if (engine_ && __sanitizer_get_current_allocated_bytes() > baseline_ + kMemoryBudget) {
        engine_->set_abort();
        tripped_ = true;
      }
    }
  }

  std::mutex mutex_;
  os::CScript* engine_ = nullptr;
  bool tripped_ = false;
  size_t baseline_ = 0;
};

// What one run shows; `complete` is false when it was stopped for its work or its memory.
struct run_outcome {
  bool complete = false;
  std::string shown;
};

// The output with the engine's own address (the global __engine__, which differs from one
// engine to the next) left out of its lines.
std::string without_engine_address(const std::string& output) {
  std::string kept;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + at, end - at);
    constexpr std::string_view kAddress = "__engine__:";
    if (size_t found = line.find(kAddress); found != std::string_view::npos)
      line = line.substr(0, found + kAddress.size());
    kept.append(line);
    kept += '\n';
    at = end + 1;
  }
  return kept;
}

run_outcome run(const std::string& text, bool caches_on) {
  std::string shown;
  const platform::DebugSink previous =
      platform::set_debug_sink([&](std::string_view piece) { shown.append(piece); });
  memory_watch& watch = memory_watch::instance();
  run_outcome outcome;
  {
    os::CScript engine(caches_on);
    watch.begin(engine);
    const int result = engine.ExecText(text.c_str());
    const bool tripped = watch.end();
    engine.DumpScopes();
    outcome.complete = !tripped && !engine.step_budget_spent();
    shown += "\nresult " + std::to_string(result);
  }
  platform::set_debug_sink(previous);
  outcome.shown = without_engine_address(shown);
  return outcome;
}

// An input the caches change stops the run as a crash does (the input is the reproducer).
// SETLET_FUZZ_DIFFERENCES=report instead reports such inputs, writes them beside the crash
// reproducers as diff-N and goes on, to collect several in one run.
bool differences_are_fatal() {
  static const bool fatal = [] {
    const char* v = std::getenv("SETLET_FUZZ_DIFFERENCES");
    return !(v && std::string_view(v) == "report");
  }();
  return fatal;
}

void save_difference(const uint8_t* data, size_t size) {
  static int saved = 0;
  if (saved >= 20) return;
  const std::string name = "../fuzz-artifacts/diff-" + std::to_string(++saved);
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // ExecText reads up to the first NUL, as it does for any script text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const run_outcome cached = run(text, true);
  const run_outcome uncached = run(text, false);
  if (!cached.complete || !uncached.complete || cached.shown == uncached.shown) return 0;
  const run_outcome again = run(text, true);
  if (!again.complete || again.shown != cached.shown) return 0;  // not repeatable
  std::fprintf(stderr, "caches on:\n%s\n---- caches off:\n%s\n", cached.shown.c_str(),
               uncached.shown.c_str());
  if (differences_are_fatal()) std::abort();
  // Reported and kept, so that a run finds what it can and says so at its end.
  std::fprintf(stderr, "differential: caches on and off disagree on the input above (%zu bytes)\n",
               size);
  save_difference(data, size);
  return 0;
}
