// Threads and synchronisation objects: the system's own.
#include "platform/sync.h"

#include <process.h>
#include <windows.h>

namespace platform {
namespace {

// Both null and an empty name give an unnamed object.
const char* name_or_null(const char* name) {
  return name && *name ? name : nullptr;
}

// This must run right after the create or open call, before anything else can change the last
// error. Callers clear the error first, so a success reads 0 and an existing named object reads
// ERROR_ALREADY_EXISTS.
sync_object result_of(HANDLE handle) {
  sync_object out;
  out.last_error = GetLastError();
  out.handle = reinterpret_cast<uintptr_t>(handle);
  return out;
}

HANDLE as_handle(uintptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

struct thread_start {
  void (*body)(void*);
  void* data;
};

// The start block is copied and freed before the body runs, so it is freed even if the body never
// returns. The thread's exit code is 0.
unsigned __stdcall run_thread(void* start) {
  const thread_start s = *static_cast<thread_start*>(start);
  delete static_cast<thread_start*>(start);
  s.body(s.data);
  return 0;
}

}  // namespace

sync_object create_event(bool manual_reset, bool initially_signalled, const char* name) {
  SetLastError(0);
  return result_of(CreateEventA(nullptr, manual_reset, initially_signalled, name_or_null(name)));
}

sync_object open_event(const char* name, uint32_t access, bool inherit) {
  SetLastError(0);
  return result_of(OpenEventA(access, inherit, name_or_null(name)));
}

sync_object create_mutex(bool initially_owned, const char* name) {
  SetLastError(0);
  return result_of(CreateMutexA(nullptr, initially_owned, name_or_null(name)));
}

sync_object open_mutex(const char* name, uint32_t access, bool inherit) {
  SetLastError(0);
  return result_of(OpenMutexA(access, inherit, name_or_null(name)));
}

bool set_event(uintptr_t handle) {
  return SetEvent(as_handle(handle)) != FALSE;
}

bool reset_event(uintptr_t handle) {
  return ResetEvent(as_handle(handle)) != FALSE;
}

bool release_mutex(uintptr_t handle) {
  return ReleaseMutex(as_handle(handle)) != FALSE;
}

uint32_t wait_for_object(uintptr_t handle, uint32_t timeout_ms) {
  return WaitForSingleObject(as_handle(handle), timeout_ms);
}

started_thread start_thread(void (*body)(void*), void* data, uint32_t stack_size, uint32_t flags) {
  // The new thread owns this block and frees it. If _beginthreadex fails, no thread runs, so the
  // block is freed here and an empty result is returned.
  auto* start = new thread_start{body, data};
  unsigned id = 0;
  const uintptr_t handle = _beginthreadex(nullptr, stack_size, &run_thread, start, flags, &id);
  if (!handle) {
    delete start;
    return {};
  }
  return {handle, id};
}

// Returns the previous suspend count, or (DWORD)-1 on failure.
uint32_t suspend_thread(uintptr_t handle) {
  return SuspendThread(as_handle(handle));
}

uint32_t resume_thread(uintptr_t handle) {
  return ResumeThread(as_handle(handle));
}

}  // namespace platform
