// Events, mutexes and threads through the system: the wait results, time-outs and reset rules
// the script classes pass on, and a named mutex whose holder process is killed.
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/process.h"

namespace {

using namespace platform;

// An automatic-reset event created signalled satisfies exactly one zero-time-out wait, because
// that wait consumes the signal. The second wait times out. A manual-reset event stays in whatever
// state set_event or reset_event last gave it, no matter how many waits it satisfies.
TEST(Sync, EventsResetAsTheirKindSaysAndTimeOut) {
  const uintptr_t automatic = create_event(false, true, nullptr).handle;
  const uintptr_t manual = create_event(true, false, nullptr).handle;
  ASSERT_NE(automatic, 0u);
  ASSERT_NE(manual, 0u);
  EXPECT_EQ(wait_for_object(automatic, 0), kWaitObject0);
  EXPECT_EQ(wait_for_object(automatic, 0), kWaitTimeout);
  // The manual event was created unsignalled, so a 20 ms wait expires before anything sets it.
  EXPECT_EQ(wait_for_object(manual, 20), kWaitTimeout);
  EXPECT_TRUE(set_event(manual));
  EXPECT_EQ(wait_for_object(manual, 0), kWaitObject0);
  EXPECT_TRUE(reset_event(manual));
  EXPECT_EQ(wait_for_object(manual, 0), kWaitTimeout);
  // The first create under a name reports kErrorSuccess. The second create under the same name
  // reports kErrorAlreadyExists in last_error.
  const sync_object named = create_event(true, false, "setlet-win32-sync-name");
  EXPECT_EQ(named.last_error, kErrorSuccess);
  EXPECT_EQ(create_event(true, false, "setlet-win32-sync-name").last_error, kErrorAlreadyExists);
  EXPECT_EQ(open_event("setlet-win32-sync-missing", kEventAllAccess, false).last_error,
            kErrorFileNotFound);
  // A name held by an event does not open as a mutex: the handle comes back as 0.
  EXPECT_EQ(open_mutex("setlet-win32-sync-name", kMutexAllAccess, false).handle, 0u);
}

// The mutex is created already owned by this thread, and the zero-time-out wait by the same owner
// succeeds again. It is therefore held twice and needs two releases.
TEST(Sync, MutexesAreRecursiveAndAbandonedWhenTheirThreadEnds) {
  const uintptr_t m = create_mutex(true, nullptr).handle;
  ASSERT_NE(m, 0u);
  EXPECT_EQ(wait_for_object(m, 0), kWaitObject0);
  std::atomic<uint32_t> other{0};
  // Only the owning thread may release a mutex, so the release from another thread fails and
  // stores 0.
  std::thread([&] { other = release_mutex(m) ? 1 : 0; }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_TRUE(release_mutex(m));
  EXPECT_TRUE(release_mutex(m));
  // The two releases above matched the two acquisitions, so the mutex is no longer held and a
  // third release fails.
  EXPECT_FALSE(release_mutex(m));
  // The other thread acquires the mutex and ends without releasing it. The next wait here then
  // reports kWaitAbandoned and still takes ownership, which the last release gives back.
  std::thread([&] { other = wait_for_object(m, 0); }).join();
  EXPECT_EQ(other, kWaitObject0);
  EXPECT_EQ(wait_for_object(m, 1000), kWaitAbandoned);
  EXPECT_TRUE(release_mutex(m));
}

TEST(Sync, ThreadsAreWaitedForAndMayStartSuspended) {
  // Static so the captureless body lambda can reach the counter. The counter is reset because a
  // repeated run of the test would keep the old count.
  static std::atomic<int> runs{0};
  runs = 0;
  const auto body = [](void*) { ++runs; };
  const started_thread held = start_thread(body, nullptr, 0, kCreateSuspended);
  ASSERT_NE(held.handle, 0u);
  // The thread was created suspended, so it cannot finish within 30 ms and runs stays 0.
  EXPECT_EQ(wait_for_object(held.handle, 30), kWaitTimeout);
  // resume_thread returns the suspend count before the call: 1 for a thread created suspended,
  // which now starts.
  EXPECT_EQ(resume_thread(held.handle), 1u);
  EXPECT_EQ(wait_for_object(held.handle, 10000), kWaitObject0);
  EXPECT_EQ(runs, 1);
}

// The child side of the next test: runs only when that test starts this program for it.
TEST(SyncChild, HoldsANamedMutexUntilKilled) {
  // SETLET_SYNC_CHILD is set only around the parent test's CreateProcessW, so in an ordinary run
  // this test skips.
  if (!std::getenv("SETLET_SYNC_CHILD")) GTEST_SKIP() << "started by the killed-holder test";
  const sync_object m = create_mutex(true, "setlet-win32-sync-held");
  const sync_object ready = open_event("setlet-win32-sync-ready", kEventAllAccess, false);
  ASSERT_NE(m.handle, 0u);
  ASSERT_TRUE(set_event(ready.handle));
  // The child holds the named mutex until the parent kills it; nothing else ends this process.
  Sleep(INFINITE);
}

TEST(Sync, AMutexHeldByAKilledProcessIsAbandoned) {
  // The ready event is created before the child starts, so the child's open_event finds it. The
  // child sets it once the mutex is owned.
  const sync_object ready = create_event(true, false, "setlet-win32-sync-ready");
  ASSERT_NE(ready.handle, 0u);
  wchar_t program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  std::wstring command =
      L"\"" + std::wstring(program) + L"\" --gtest_filter=SyncChild.HoldsANamedMutexUntilKilled";
  // The variable is set only long enough for the child to inherit it, then removed, so later tests
  // in this process are unaffected.
  SetEnvironmentVariableW(L"SETLET_SYNC_CHILD", L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableW(L"SETLET_SYNC_CHILD", nullptr);
  ASSERT_TRUE(started);
  // Waiting for ready means the following checks never race the child's start-up.
  ASSERT_EQ(wait_for_object(ready.handle, 60000), kWaitObject0);
  const sync_object m = open_mutex("setlet-win32-sync-held", kMutexAllAccess, false);
  ASSERT_NE(m.handle, 0u);
  // While the child lives, the mutex is owned elsewhere, so a short wait times out.
  EXPECT_EQ(wait_for_object(m.handle, 30), kWaitTimeout);
  TerminateProcess(child.hProcess, 1);
  // The process must have fully ended before the mutex wait below, or that wait could time out
  // instead of seeing the abandonment.
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  EXPECT_EQ(wait_for_object(m.handle, 5000), kWaitAbandoned);
  EXPECT_TRUE(release_mutex(m.handle));
}

}  // namespace
