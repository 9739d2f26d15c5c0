// Faults reach the program as the Windows exceptions they are: the kind, whether it was a read
// or a write, and the address. Wine tells them apart by what the processor reported; under a
// user-mode emulator that report needs mending (tools/wine_trapno.c), and guard pages, which
// thread and fiber stacks grow by, depend on it too.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

namespace {

struct fault_record {
  DWORD thread = 0;
  DWORD code = 0;
  DWORD parameters = 0;
  ULONG_PTR info[2] = {0, 0};
};

fault_record g_fault;

// Where a faulting test thread resumes: it ends there.
void end_thread() {
  ExitThread(0);
}

LONG CALLBACK record_fault(EXCEPTION_POINTERS* e) {
  if (GetCurrentThreadId() != g_fault.thread) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  g_fault.code = r->ExceptionCode;
  g_fault.parameters = r->NumberParameters;
  for (DWORD i = 0; i < 2 && i < r->NumberParameters; ++i)
    g_fault.info[i] = r->ExceptionInformation[i];
    // Resume at end_thread as if called, with the stack aligned as at a function's entry.
#ifdef _WIN64
  e->ContextRecord->Rsp = (e->ContextRecord->Rsp & ~DWORD64{15}) - 8;
  e->ContextRecord->Rip = reinterpret_cast<DWORD64>(&end_thread);
#else
  e->ContextRecord->Esp = (e->ContextRecord->Esp & ~DWORD{15}) - 4;
  e->ContextRecord->Eip = reinterpret_cast<DWORD>(&end_thread);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Runs `action` on a thread of its own and returns the fault it raised.
fault_record fault_of(LPTHREAD_START_ROUTINE action, void* argument) {
  g_fault = fault_record{};
  void* handler = AddVectoredExceptionHandler(1, record_fault);
  HANDLE thread = CreateThread(nullptr, 0, action, argument, CREATE_SUSPENDED, &g_fault.thread);
  EXPECT_NE(thread, nullptr);
  ResumeThread(thread);
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  RemoveVectoredExceptionHandler(handler);
  return g_fault;
}

DWORD WINAPI write_to(void* address) {
  *static_cast<volatile int*>(address) = 1;
  return 0;
}

DWORD WINAPI read_from(void* address) {
  return static_cast<DWORD>(*static_cast<volatile int*>(address));
}

DWORD WINAPI divide_by(void* divisor) {
  volatile int zero = static_cast<int>(reinterpret_cast<INT_PTR>(divisor));
  return static_cast<DWORD>(100 / zero);
}

constexpr ULONG_PTR read_access = 0, write_access = 1;

TEST(Faults, AccessViolationsSayWhatAndWhere) {
  void* reserved = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  void* read_only = VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  ASSERT_NE(reserved, nullptr);
  ASSERT_NE(read_only, nullptr);
  void* null_page = reinterpret_cast<void*>(0x10);
  const struct {
    const char* what;
    LPTHREAD_START_ROUTINE action;
    void* address;
    ULONG_PTR access;
  } cases[] = {
      {"write near null", write_to, null_page, write_access},
      {"read near null", read_from, null_page, read_access},
      {"read of reserved memory", read_from, reserved, read_access},
      {"write to a read-only page", write_to, read_only, write_access},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fault_record f = fault_of(c.action, c.address);
    EXPECT_EQ(f.code, DWORD{EXCEPTION_ACCESS_VIOLATION});
    ASSERT_EQ(f.parameters, 2u);
    EXPECT_EQ(f.info[0], c.access);
    EXPECT_EQ(f.info[1], reinterpret_cast<ULONG_PTR>(c.address));
  }
  VirtualFree(read_only, 0, MEM_RELEASE);
  VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST(Faults, GuardPageFiresOnceThenLetsThrough) {
  auto* page = static_cast<int*>(
      VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD));
  ASSERT_NE(page, nullptr);
  const fault_record f = fault_of(read_from, page);
  EXPECT_EQ(f.code, DWORD{STATUS_GUARD_PAGE_VIOLATION});
  EXPECT_EQ(f.info[1], reinterpret_cast<ULONG_PTR>(page));
  EXPECT_EQ(page[0], 0) << "the first touch lifted the guard";
  VirtualFree(page, 0, MEM_RELEASE);
}

TEST(Faults, IntegerDivisionByZero) {
  EXPECT_EQ(fault_of(divide_by, nullptr).code, DWORD{EXCEPTION_INT_DIVIDE_BY_ZERO});
}

}  // namespace
