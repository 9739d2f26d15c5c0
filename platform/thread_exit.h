// Work run when a thread ends, handed its own state. The compiler's thread-locals are not
// dependable there on every system: on Windows their storage may already be gone when their
// destructors run, so state that must be released at a thread's end lives on the heap and is
// registered here with the pointer that reaches it.
#pragma once

namespace platform {

// Runs work(state) when the calling thread ends, after anything registered later on the same
// thread (the latest first). False when nothing more can be registered for the thread (its
// table is full, or it is ending and its table has run): the caller keeps nothing then.
// Never throws and never allocates after the thread's first registration.
bool at_thread_exit(void (*work)(void*), void* state) noexcept;

}  // namespace platform
