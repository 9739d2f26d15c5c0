#include "platform/stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

// AddressSanitizer must be told when the stack changes, or it takes the new stack for a
// corrupted one.
#if defined(__SANITIZE_ADDRESS__)
#define SETLET_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SETLET_ASAN_FIBERS 1
#endif
#endif

#ifdef SETLET_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform {
namespace {

struct switch_state {
  void (*work)(void*);
  void* context;
  ucontext_t caller;
  ucontext_t callee;
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
};

// makecontext passes int arguments only: the state's address travels in two halves.
void trampoline(unsigned high, unsigned low) {
  const uintptr_t address = (static_cast<uintptr_t>(high) << 16 << 16) | low;
  auto* s = reinterpret_cast<switch_state*>(address);
#ifdef SETLET_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  s->work(s->context);
#ifdef SETLET_ASAN_FIBERS
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
  // Returning ends the context; uc_link resumes the caller.
}

}  // namespace

size_t stack_room_here() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  size_t guard = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0 &&
                     pthread_attr_getguardsize(&attr, &guard) == 0;
  pthread_attr_destroy(&attr);
  if (!known) return 0;
  char marker = 0;
  const auto here = reinterpret_cast<uintptr_t>(&marker);
  const auto bottom = reinterpret_cast<uintptr_t>(low) + guard;
  const auto top = reinterpret_cast<uintptr_t>(low) + size;
  // Elsewhere (a stack of our own, a sanitizer's fake frame) the thread's stack says nothing.
  return here > bottom && here < top ? here - bottom : 0;
}

bool run_on_new_stack(size_t bytes, void (*work)(void*), void* context) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bytes = (bytes + page - 1) / page * page;
  // One inaccessible page below the stack turns an overflow into a fault, not a corruption.
  void* area = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (area == MAP_FAILED) return false;
  mprotect(area, page, PROT_NONE);
  char* stack = static_cast<char*>(area) + page;

  switch_state s{work, context, {}, {}};
  getcontext(&s.callee);
  s.callee.uc_stack.ss_sp = stack;
  s.callee.uc_stack.ss_size = bytes;
  s.callee.uc_link = &s.caller;
  const auto address = reinterpret_cast<uintptr_t>(&s);
  makecontext(&s.callee, reinterpret_cast<void (*)()>(trampoline), 2,
              static_cast<unsigned>(address >> 16 >> 16), static_cast<unsigned>(address));
#ifdef SETLET_ASAN_FIBERS
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, stack, bytes);
#endif
  swapcontext(&s.caller, &s.callee);
#ifdef SETLET_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  munmap(area, bytes + page);
  return true;
}

}  // namespace platform
