// Thread-end work runs once per registration when the thread ends, the latest first, with the
// state it was given, and work registered while the table runs still runs.
#include "platform/thread_exit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Each test registers callbacks with platform::at_thread_exit inside a worker thread, joins it,
// then reads the tags they appended to a trace string. Every note_ function appends one fixed tag.
// note_and_register also registers note_late while the exit work is already running.
struct trace {
  std::string order;
};

void note_a(void* t) {
  static_cast<trace*>(t)->order += "a";
}
void note_b(void* t) {
  static_cast<trace*>(t)->order += "b";
}
void note_late(void* t) {
  static_cast<trace*>(t)->order += "late";
}
void note_and_register(void* t) {
  static_cast<trace*>(t)->order += "c";
  platform::at_thread_exit(note_late, t);
}

TEST(ThreadExit, WorkRunsWhenTheThreadEndsLatestFirst) {
  trace seen;
  std::thread worker([&] {
    ASSERT_TRUE(platform::at_thread_exit(note_a, &seen));
    ASSERT_TRUE(platform::at_thread_exit(note_b, &seen));
    ASSERT_TRUE(platform::at_thread_exit(note_and_register, &seen));
    EXPECT_EQ(seen.order, "") << "nothing runs before the thread ends";
  });
  worker.join();
  // Registering a, b, then c gives c first (latest first), then late, which c added during the run
  // and which runs before the still-pending b and a.
  EXPECT_EQ(seen.order, "clateba");
}

TEST(ThreadExit, EachThreadRunsOnlyItsOwnWork) {
  trace first, second;
  std::thread one([&] { platform::at_thread_exit(note_a, &first); });
  one.join();
  std::thread two([&] { platform::at_thread_exit(note_b, &second); });
  two.join();
  EXPECT_EQ(first.order, "a");
  EXPECT_EQ(second.order, "b");
}

TEST(ThreadExit, AFullTableSaysNo) {
  trace seen;
  std::thread worker([&] {
    int taken = 0;
    while (taken < 1000 && platform::at_thread_exit(note_a, &seen)) ++taken;
    // The loop stops at the first refusal, so a count between 0 and 1000 shows the table has a
    // limit below 1000.
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 1000);
  });
  worker.join();
  // Every accepted entry ran note_a at thread end, so the trace holds only 'a's.
  EXPECT_EQ(seen.order, std::string(seen.order.size(), 'a'));
  EXPECT_FALSE(seen.order.empty());
}

}  // namespace
