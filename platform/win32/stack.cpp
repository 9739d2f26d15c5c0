// The thread's stack from the memory the system reserved for it, and stacks of our own as
// fibers.
#include "platform/stack.h"

#include <windows.h>

#include <cstdint>

namespace platform {
namespace {

// The lowest pages of a stack's reservation are the guard area the system keeps for itself.
constexpr uintptr_t kGuardArea = 64 * 1024;
// Stack committed at once for a fiber; the rest is reserved and committed as it is used.
constexpr size_t kFiberCommit = 64 * 1024;

struct fiber_state {
  void (*work)(void*);
  void* context;
  void* caller;
};

void CALLBACK fiber_main(void* parameter) {
  auto* s = static_cast<fiber_state*>(parameter);
  s->work(s->context);
  SwitchToFiber(s->caller);  // a fiber must never return
}

}  // namespace

size_t stack_room_here() {
  char marker = 0;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(&marker, &info, sizeof info) != sizeof info) return 0;
  const auto here = reinterpret_cast<uintptr_t>(&marker);
  const auto bottom = reinterpret_cast<uintptr_t>(info.AllocationBase) + kGuardArea;
  return here > bottom ? here - bottom : 0;
}

bool run_on_new_stack(size_t bytes, void (*work)(void*), void* context) {
  bool converted = false;
  void* caller = nullptr;
  if (IsThreadAFiber()) {
    // GetCurrentFiber reads the thread block through the fs segment, which GCC's bounds
    // analysis takes for an access through a null pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    caller = GetCurrentFiber();
#pragma GCC diagnostic pop
  } else {
    caller = ConvertThreadToFiber(nullptr);
    if (!caller) return false;
    converted = true;
  }
  fiber_state state{work, context, caller};
  void* fiber = CreateFiberEx(kFiberCommit, bytes, FIBER_FLAG_FLOAT_SWITCH, fiber_main, &state);
  if (fiber) {
    SwitchToFiber(fiber);
    DeleteFiber(fiber);
  }
  if (converted) ConvertFiberToThread();
  return fiber != nullptr;
}

}  // namespace platform
