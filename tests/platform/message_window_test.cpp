// Message-only windows: messages posted from any thread reach the handler on the window's own
// thread, in order, only when that thread pumps.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/message_window.h"

namespace {

struct seen_message {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  std::thread::id thread;
};

// Each call is logged with the thread it ran on, so the checks below can compare order, parameters
// and the running thread against what was posted.
TEST(MessageWindow, PostedMessagesRunOnTheOwnThreadOnlyWhenItPumps) {
  platform::message_window window("SetletTestWnd");
  ASSERT_TRUE(window.created());
  std::vector<seen_message> seen;
  for (uint32_t m : {1351u, 1352u})
    window.on(m, [&seen](uint32_t message, uintptr_t w, intptr_t l) {
      seen.push_back({message, w, l, std::this_thread::get_id()});
    });
  std::thread poster([&window] {
    // Even i posts 1351 and odd i posts 1352, with wparam i and lparam -i, so each seen entry can
    // be matched to the post that made it.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(window.post(i % 2 ? 1352 : 1351, i, -i));
    EXPECT_TRUE(window.post(1400, 0, 0));  // no handler: dropped
  });
  poster.join();
  // The poster has joined, so all 101 posts are already queued, and an empty list here shows that
  // nothing runs before this thread pumps.
  EXPECT_TRUE(seen.empty());  // nothing runs before the thread pumps
  platform::pump_messages();
  // 100 and not 101, because message 1400 has no handler and must be dropped.
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(seen[i].message, i % 2 ? 1352u : 1351u);
    EXPECT_EQ(seen[i].wparam, static_cast<uintptr_t>(i));
    EXPECT_EQ(seen[i].lparam, -i);
    EXPECT_EQ(seen[i].thread, std::this_thread::get_id());
  }
  seen.clear();
  // The first pump drained the queue, so a second pump is expected to report 0.
  EXPECT_EQ(platform::pump_messages(), 0u);
}

TEST(MessageWindow, AnotherThreadsPumpNeverRunsTheHandler) {
  platform::message_window window("SetletTestWnd");
  std::atomic<int> calls{0};
  window.on(1351, [&calls](uint32_t, uintptr_t, intptr_t) { ++calls; });
  window.post(1351, 0, 0);
  std::thread other([] { platform::pump_messages(); });
  other.join();
  EXPECT_EQ(calls.load(), 0);
  platform::pump_messages();
  EXPECT_EQ(calls.load(), 1);
}

TEST(MessageWindow, AHandlerMayPostAgainAndMessagesOfADestroyedWindowAreDropped) {
  int calls = 0;
  {
    platform::message_window window("SetletTestWnd");
    window.on(1351, [&](uint32_t, uintptr_t w, intptr_t) {
      ++calls;
      // A post from inside the handler runs in the same pump: w goes 0, 1, 2, 3, and only w below
      // 3 posts again, so calls reaches 4.
      if (w < 3) window.post(1351, w + 1, 0);
    });
    window.post(1351, 0, 0);
    platform::pump_messages();
    EXPECT_EQ(calls, 4);
    window.post(1351, 10, 0);
  }
  // The window was destroyed with w=10 still queued, so this pump must not call the handler and
  // calls stays 4.
  platform::pump_messages();
  EXPECT_EQ(calls, 4);
}

}  // namespace
