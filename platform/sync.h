// Threads, events and mutexes with the Windows kernel's semantics: manual- and auto-reset
// events, recursive mutexes owned by threads, waits with time-outs, WAIT_ABANDONED for a mutex
// whose owner ended while holding it. Objects are reached by handles (never 0) that stay open
// until the process ends. Named events and mutexes are shared with every process of the same
// machine: on Windows they are the system's own; on the emulated machine they live in files
// of the machine root, shared by every process that uses that root.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kWaitAbandoned = 0x80;
// kWaitObject0, kWaitTimeout, kWaitFailed and kInfinite: see process.h.

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotOwner = 288;
inline constexpr uint32_t kErrorAlreadyExists = 183;

inline constexpr uint32_t kEventAllAccess = 0x1F0003;
inline constexpr uint32_t kMutexAllAccess = 0x1F0001;

struct sync_object {
  uintptr_t handle = 0;     // 0 when no object was made or opened
  uint32_t last_error = 0;  // GetLastError() after the call
};

// CreateEvent / OpenEvent / CreateMutex / OpenMutex. A null or empty name makes an unnamed
// object (open then fails). Creating a name that exists opens it, with kErrorAlreadyExists;
// a name that belongs to the other kind fails with kErrorInvalidHandle.
sync_object create_event(bool manual_reset, bool initially_signalled, const char* name);
sync_object open_event(const char* name, uint32_t access, bool inherit);
sync_object create_mutex(bool initially_owned, const char* name);
sync_object open_mutex(const char* name, uint32_t access, bool inherit);

// SetEvent, ResetEvent, ReleaseMutex: true on success.
bool set_event(uintptr_t handle);
bool reset_event(uintptr_t handle);
bool release_mutex(uintptr_t handle);

// WaitForSingleObject on an event, a mutex or a thread: kWaitObject0, kWaitAbandoned,
// kWaitTimeout or kWaitFailed.
uint32_t wait_for_object(uintptr_t handle, uint32_t timeout_ms);

inline constexpr uint32_t kCreateSuspended = 0x4;

struct started_thread {
  uintptr_t handle = 0;  // 0 when no thread was started
  uint32_t id = 0;
};

// _beginthreadex: runs `body(data)` on a new thread with the stack size (0: the default) and
// creation flags (kCreateSuspended holds it until resumed).
started_thread start_thread(void (*body)(void*), void* data, uint32_t stack_size, uint32_t flags);

// SuspendThread and ResumeThread: the previous suspend count, or 0xFFFFFFFF on failure. The
// emulated machine cannot stop a running thread: there only a thread started suspended
// counts, and suspending fails.
uint32_t suspend_thread(uintptr_t handle);
uint32_t resume_thread(uintptr_t handle);

}  // namespace platform
