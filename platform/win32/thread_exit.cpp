// Thread-end work on Windows: a thread's table sits in a TLS slot of the system's own, and a
// TLS callback of the program runs it when the thread (or the process) detaches. The
// compiler's thread-locals are not used: their storage may be gone before their destructors
// run there. A slot of the system's own is per thread, not per fiber, as the engine's deep
// runs switch fibers.
#include "platform/thread_exit.h"

#include <windows.h>

#include <new>

#include "platform/thread_exit_table.h"

namespace platform {
namespace {

DWORD g_slot = TLS_OUT_OF_INDEXES;

BOOL CALLBACK make_slot(PINIT_ONCE, PVOID, PVOID*) {
  g_slot = TlsAlloc();
  return TRUE;
}

DWORD slot() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, make_slot, nullptr, nullptr);
  return g_slot;
}

void NTAPI on_thread_detach(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH && reason != DLL_PROCESS_DETACH) return;
  if (g_slot == TLS_OUT_OF_INDEXES) return;
  auto* table = static_cast<thread_exit_table*>(TlsGetValue(g_slot));
  if (!table) return;
  table->run();
  TlsSetValue(g_slot, nullptr);
  delete table;
}

}  // namespace

bool at_thread_exit(void (*work)(void*), void* state) noexcept {
  const DWORD s = slot();
  if (s == TLS_OUT_OF_INDEXES) return false;
  auto* table = static_cast<thread_exit_table*>(TlsGetValue(s));
  if (!table) {
    table = new (std::nothrow) thread_exit_table();
    if (!table) return false;
    if (!TlsSetValue(s, table)) {
      delete table;
      return false;
    }
  }
  return table->add(work, state);
}

}  // namespace platform

// The loader calls every pointer in the .CRT$XL? sections (between the runtime's own first
// and last entries) at thread and process attach and detach.
extern "C" {
__attribute__((section(".CRT$XLS"), used)) const PIMAGE_TLS_CALLBACK setlet_thread_exit_callback =
    platform::on_thread_detach;
}
