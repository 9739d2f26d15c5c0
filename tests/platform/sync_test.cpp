// Events, mutexes and threads on the emulated machine: Windows' wait results, time-outs and
// reset rules, and named objects shared by the processes of one machine, including a mutex
// whose holder process is killed.
#include "platform/sync.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "machine_fixture.h"
#include "platform/process.h"

namespace setlet_test {
namespace {

using namespace platform;

class SyncTest : public MachineTest {};

TEST_F(SyncTest, EventsResetAsTheirKindSaysAndTimeOut) {
  const uintptr_t automatic = create_event(false, true, nullptr).handle;
  const uintptr_t manual = create_event(true, false, nullptr).handle;
  ASSERT_NE(automatic, 0u);
  ASSERT_NE(manual, 0u);
  EXPECT_EQ(wait_for_object(automatic, 0), kWaitObject0);
  EXPECT_EQ(wait_for_object(automatic, 0), kWaitTimeout);
  EXPECT_EQ(wait_for_object(manual, 20), kWaitTimeout);
  EXPECT_TRUE(set_event(manual));
  EXPECT_EQ(wait_for_object(manual, 0), kWaitObject0);
  EXPECT_EQ(wait_for_object(manual, kInfinite), kWaitObject0);
  EXPECT_TRUE(reset_event(manual));
  EXPECT_EQ(wait_for_object(manual, 0), kWaitTimeout);
  // A waiter on another thread is woken by the signal.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set_event(automatic);
  });
  EXPECT_EQ(wait_for_object(automatic, 10000), kWaitObject0);
  setter.join();
  EXPECT_EQ(wait_for_object(0, 0), kWaitFailed);
  EXPECT_EQ(wait_for_object(12345, 0), kWaitFailed);
  EXPECT_FALSE(set_event(0));
}

TEST_F(SyncTest, MutexesAreRecursiveOwnedAndAbandonedWhenTheirThreadEnds) {
  const uintptr_t m = create_mutex(true, nullptr).handle;
  ASSERT_NE(m, 0u);
  EXPECT_EQ(wait_for_object(m, 0), kWaitObject0);  // again, by its owner
  std::atomic<uint32_t> other{0};
  std::thread([&] { other = wait_for_object(m, 20); }).join();
  EXPECT_EQ(other, kWaitTimeout);
  std::thread([&] { other = release_mutex(m) ? 1 : 0; }).join();
  EXPECT_EQ(other, 0u);  // not the owner
  EXPECT_TRUE(release_mutex(m));
  EXPECT_TRUE(release_mutex(m));
  EXPECT_FALSE(release_mutex(m));
  // A thread that ends holding the mutex abandons it; the next waiter owns it.
  std::thread([&] { other = wait_for_object(m, 0); }).join();
  EXPECT_EQ(other, kWaitObject0);
  EXPECT_EQ(wait_for_object(m, 1000), kWaitAbandoned);
  EXPECT_TRUE(release_mutex(m));
}

TEST_F(SyncTest, NamesAreSharedByKindAndDropWithTheirLastProcess) {
  const sync_object first = create_event(true, false, "setlet-sync-test-name");
  ASSERT_NE(first.handle, 0u);
  EXPECT_EQ(first.last_error, kErrorSuccess);
  const sync_object second = create_event(false, true, "setlet-sync-test-name");
  EXPECT_EQ(second.last_error, kErrorAlreadyExists);
  EXPECT_EQ(wait_for_object(second.handle, 0), kWaitTimeout);  // the first one's state
  const sync_object opened = open_event("setlet-sync-test-name", kEventAllAccess, false);
  EXPECT_EQ(opened.last_error, kErrorSuccess);
  EXPECT_TRUE(set_event(opened.handle));
  EXPECT_EQ(wait_for_object(first.handle, 0), kWaitObject0);
  EXPECT_EQ(open_mutex("setlet-sync-test-name", kMutexAllAccess, false).last_error,
            kErrorInvalidHandle);
  EXPECT_EQ(create_mutex(false, "setlet-sync-test-name").handle, 0u);
  const sync_object missing = open_event("setlet-sync-test-missing", kEventAllAccess, false);
  EXPECT_EQ(missing.handle, 0u);
  EXPECT_EQ(missing.last_error, kErrorFileNotFound);
  EXPECT_EQ(open_event(nullptr, kEventAllAccess, false).handle, 0u);
  const std::string long_name(300, 'n');
  EXPECT_EQ(create_event(true, true, long_name.c_str()).last_error, kErrorSuccess);
  EXPECT_EQ(open_event(long_name.c_str(), 0, false).last_error, kErrorSuccess);
}

// Another process of the machine holds a named mutex and is killed: the waiter here gets
// WAIT_ABANDONED and owns the mutex.
TEST_F(SyncTest, AMutexHeldByAKilledProcessIsAbandoned) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const sync_object m = create_mutex(true, "setlet-sync-test-held");
    const sync_object e = create_event(true, true, "setlet-sync-test-orphan");
    const sync_object gone = create_event(true, true, "setlet-sync-test-gone");
    const char byte = m.handle && e.handle && gone.handle ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  const sync_object m = open_mutex("setlet-sync-test-held", kMutexAllAccess, false);
  ASSERT_NE(m.handle, 0u);
  EXPECT_EQ(wait_for_object(m.handle, 30), kWaitTimeout);
  const sync_object alive = open_event("setlet-sync-test-orphan", kEventAllAccess, false);
  EXPECT_NE(alive.handle, 0u);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(wait_for_object(m.handle, 5000), kWaitAbandoned);
  EXPECT_EQ(wait_for_object(m.handle, 0), kWaitObject0);
  EXPECT_TRUE(release_mutex(m.handle));
  EXPECT_TRUE(release_mutex(m.handle));
  // The event this process opened lives on with its handle; the one only the dead process
  // held went with it, and its name makes a new object.
  EXPECT_EQ(open_event("setlet-sync-test-orphan", kEventAllAccess, false).last_error,
            kErrorSuccess);
  EXPECT_EQ(wait_for_object(alive.handle, 0), kWaitObject0);
  EXPECT_EQ(open_event("setlet-sync-test-gone", kEventAllAccess, false).last_error,
            kErrorFileNotFound);
  const sync_object fresh = create_event(true, false, "setlet-sync-test-gone");
  EXPECT_EQ(fresh.last_error, kErrorSuccess);
  EXPECT_EQ(wait_for_object(fresh.handle, 0), kWaitTimeout);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(SyncTest, ThreadsAreWaitedForAndMayStartSuspended) {
  static std::atomic<int> runs{0};
  runs = 0;
  const auto body = [](void*) { ++runs; };
  const started_thread t = start_thread(body, nullptr, 0, 0);
  ASSERT_NE(t.handle, 0u);
  EXPECT_NE(t.id, 0u);
  EXPECT_EQ(wait_for_object(t.handle, 10000), kWaitObject0);
  EXPECT_EQ(runs, 1);
  const started_thread held = start_thread(body, nullptr, 256 * 1024, kCreateSuspended);
  ASSERT_NE(held.handle, 0u);
  EXPECT_EQ(wait_for_object(held.handle, 30), kWaitTimeout);
  EXPECT_EQ(suspend_thread(held.handle), 1u);
  EXPECT_EQ(resume_thread(held.handle), 2u);
  EXPECT_EQ(resume_thread(held.handle), 1u);
  EXPECT_EQ(wait_for_object(held.handle, 10000), kWaitObject0);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(resume_thread(held.handle), 0u);
  EXPECT_EQ(suspend_thread(held.handle), 0xFFFFFFFFu);  // a running thread cannot be stopped
}

}  // namespace
}  // namespace setlet_test
