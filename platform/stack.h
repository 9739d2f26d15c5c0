// The calling thread's stack, and running a piece of work on a stack of its own on the
// calling thread (a fiber's role on Windows). Deeply nested script calls continue there once
// the thread's own stack runs low.
#pragma once

#include <cstddef>

namespace platform {

// The bytes of stack the calling thread has below the caller's frame, down to its guard
// area; 0 when the system cannot tell.
size_t stack_room_here();

// Runs work(context) on a fresh stack of `bytes` and returns when it ends; the thread and its
// thread-local state stay the same. Exceptions must not leave `work`. False when no stack of
// that size could be had (then `work` has not run).
bool run_on_new_stack(size_t bytes, void (*work)(void*), void* context);

}  // namespace platform
