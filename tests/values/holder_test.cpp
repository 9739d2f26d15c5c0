// Value holders (sharing, use counts, release on the last holder, counts changed from several
// threads) and the nil pool.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "values/script_shared_ptr.h"
#include "values/variant.h"

namespace os {
namespace {

// Counts its destructions.
struct Tracked {
  explicit Tracked(std::atomic<int>* destroyed) : destroyed(destroyed) {}
  virtual ~Tracked() { ++*destroyed; }
  std::atomic<int>* destroyed;
};

struct DerivedTracked : Tracked {
  using Tracked::Tracked;
};

TEST(Holder, SharingCountsUsesAndReleasesOnTheLast) {
  std::atomic<int> destroyed{0};
  script_shared_ptr<Tracked> a(new Tracked(&destroyed));
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_TRUE(a.unique());
  {
    script_shared_ptr<Tracked> b = a;
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_FALSE(a.unique());
    EXPECT_TRUE(b.same_as(a));
    EXPECT_EQ(b.get(), a.get());
    script_shared_ptr<Tracked> c;
    c = b;
    EXPECT_EQ(a.use_count(), 3);
    c = c;  // self-assignment keeps the count
    EXPECT_EQ(a.use_count(), 3);
    script_shared_ptr<Tracked> d(std::move(c));
    EXPECT_TRUE(c.is_nil());
    EXPECT_EQ(a.use_count(), 3);
  }
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(destroyed, 0);
  a.release();
  EXPECT_TRUE(a.is_nil());
  EXPECT_EQ(a.use_count(), 0);
  EXPECT_FALSE(a.unique());
  EXPECT_EQ(destroyed, 1);
}

TEST(Holder, ResetReleasesThePreviousObject) {
  std::atomic<int> destroyed{0};
  script_shared_ptr<Tracked> a(new Tracked(&destroyed));
  script_shared_ptr<Tracked> keep = a;
  a.reset(new Tracked(&destroyed));
  EXPECT_EQ(destroyed, 0) << "the first object still has a holder";
  EXPECT_FALSE(a.same_as(keep));
  keep.release();
  EXPECT_EQ(destroyed, 1);
  a.reset(static_cast<Tracked*>(nullptr));
  EXPECT_TRUE(a.is_nil());
  EXPECT_EQ(destroyed, 2);
}

TEST(Holder, BaseHolderSharesTheCountOfADerivedHolder) {
  std::atomic<int> destroyed{0};
  script_shared_ptr<DerivedTracked> derived(new DerivedTracked(&destroyed));
  script_shared_ptr<Tracked> base = derived;
  EXPECT_EQ(derived.use_count(), 2);
  derived.release();
  EXPECT_EQ(destroyed, 0);
  base.release();
  EXPECT_EQ(destroyed, 1);
}

// An object made with its control block in one allocation lives and ends as one held alone
// does, through copies, moves, reassignment and a base holder.
TEST(Holder, MadeInPlaceEndsOnceWithItsLastHolder) {
  std::atomic<int> destroyed{0};
  auto made = make_script_shared<DerivedTracked>(&destroyed);
  EXPECT_TRUE(made.unique());
  script_shared_ptr<Tracked> base = made;
  script_shared_ptr<DerivedTracked> moved(std::move(made));
  EXPECT_TRUE(made.is_nil());
  EXPECT_EQ(base.use_count(), 2);
  EXPECT_EQ(base.get(), moved.get());
  moved = make_script_shared<DerivedTracked>(&destroyed);  // drops one use of the first
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(base.unique());
  base.release();
  EXPECT_EQ(destroyed, 1);
  moved.release();
  EXPECT_EQ(destroyed, 2);
}

// Values made in place on one thread and let go on another: each keeps its own contents
// while blocks move between the threads' kept blocks, and threads that end give theirs back.
TEST(Holder, ValuesMadeAndReleasedAcrossThreadsKeepTheirContents) {
  constexpr int kThreads = 4;
  constexpr int kValues = 3000;  // more than a thread keeps
  std::vector<std::vector<value_ref>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kValues; ++i) {
        value_ref v = new_value();
        v->set_i8(t * kValues + i);
        made[t].push_back(v);
      }
    });
  for (auto& t : threads) t.join();
  threads.clear();
  // Each thread lets go of another's values, then makes and checks values of its own.
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, &wrong, t] {
      made[(t + 1) % kThreads].clear();
      std::vector<value_ref> mine;
      for (int i = 0; i < kValues; ++i) {
        mine.push_back(new_value());
        mine.back()->set_i8(i);
      }
      for (int i = 0; i < kValues; ++i)
        if (mine[i]->to_i8() != i) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Holder, ValuesSharedThroughHoldersSeeEachOthersWrites) {
  value_ref a = new_value();
  value_ref b = a;
  b->set_raw_text("seen");
  EXPECT_STREQ(a->text_ptr(), "seen");
  value_ref c = new_value();
  c->copy_from(*a);
  c->set_i8(1);
  EXPECT_STREQ(a->text_ptr(), "seen");
}

TEST(Holder, CopiesAndReleasesFromManyThreadsKeepTheCountExact) {
  std::atomic<int> destroyed{0};
  script_shared_ptr<Tracked> shared(new Tracked(&destroyed));
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        script_shared_ptr<Tracked> copy = shared;
        script_shared_ptr<Tracked> second(copy);
        copy.release();
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(destroyed, 0);

  // The last holder may go on any thread; the object goes exactly once.
  std::vector<script_shared_ptr<Tracked>> copies(kThreads, shared);
  shared.release();
  threads.clear();
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&copies, t] { copies[t].release(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, 1);
}

// ---- nil pool ----

TEST(NilPool, NilRefIsANilHolder) {
  value_ref& nil = get_nil_ref();
  EXPECT_TRUE(nil.is_nil());
  EXPECT_STREQ(type_name(nil), "nil");
  EXPECT_EQ(&get_nil_ref(), &nil) << "an unused nil holder is handed out again";
  clear_pool();
}

TEST(NilPool, AHolderWrittenIntoIsNotHandedOutAsNil) {
  value_ref& first = get_nil_ref();
  first = new_value();  // a careless caller writes through the reference
  value_ref& second = get_nil_ref();
  EXPECT_NE(&second, &first);
  EXPECT_TRUE(second.is_nil());
  EXPECT_FALSE(first.is_nil());
  clear_pool();
}

TEST(NilPool, TempRefIsAnEmptyValueReusedOnlyWhenThePoolAloneHoldsIt) {
  value_ref& temp = get_temp_ref();
  ASSERT_FALSE(temp.is_nil());
  EXPECT_TRUE(temp->is_empty());
  temp->set_i8(5);
  value_ref kept = temp;  // someone else now shares it
  value_ref& other = get_temp_ref();
  EXPECT_FALSE(other.same_as(kept));
  EXPECT_TRUE(other->is_empty());
  EXPECT_EQ(kept->to_i8(), 5) << "a shared temporary is left alone";

  kept.release();
  other->set_i8(7);
  value_ref& reused = get_temp_ref();
  EXPECT_TRUE(reused->is_empty()) << "a reused temporary is cleared";
  clear_pool();
}

TEST(NilPool, ClearPoolLeavesCopiedHoldersIntact) {
  value_ref copy = get_temp_ref();
  copy->set_raw_text("still here");
  clear_pool();
  EXPECT_STREQ(copy->text_ptr(), "still here");
  EXPECT_TRUE(copy.unique());
}

}  // namespace
}  // namespace os
