// The thread's stack and stacks of our own (fibers).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "platform/stack.h"

namespace {

using namespace platform;

// Recursion that uses about `depth` KiB of stack.
size_t descend(size_t depth) {
  volatile char frame[1024];
  frame[0] = 1;
  return depth == 0 ? 0 : descend(depth - 1) + static_cast<size_t>(frame[0]);
}

TEST(ThreadStack, RoomFollowsTheReserve) {
  const size_t room = stack_room_here();
  EXPECT_GT(room, size_t{4} << 20) << "the program reserves 8 MiB for its threads";
  EXPECT_LT(room, size_t{8} << 20);
}

TEST(OwnStack, RunsWorkDeeperThanTheThreadCould) {
  struct job {
    size_t result = 0;
    size_t room = 0;
  } j;
  auto work = [](void* context) {
    auto* k = static_cast<job*>(context);
    k->room = stack_room_here();
    k->result = descend(32 * 1024);  // 32 MiB, four times the thread's stack
  };
  ASSERT_TRUE(run_on_new_stack(size_t{64} << 20, work, &j));
  EXPECT_EQ(j.result, 32u * 1024u);
  EXPECT_GT(j.room, size_t{60} << 20) << "the room seen there is the new stack's";
  EXPECT_FALSE(IsThreadAFiber()) << "the thread is itself again afterwards";
  // Nested: a stack of our own started from one.
  bool inner_ran = false;
  auto outer = [](void* c) {
    auto inner = [](void* flag) { *static_cast<bool*>(flag) = true; };
    EXPECT_TRUE(run_on_new_stack(size_t{1} << 20, inner, c));
  };
  ASSERT_TRUE(run_on_new_stack(size_t{1} << 20, outer, &inner_ran));
  EXPECT_TRUE(inner_ran);
}

}  // namespace
