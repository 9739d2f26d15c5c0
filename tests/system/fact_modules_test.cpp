// js.cpu keeps the core count once a query gave one.
#include <gtest/gtest.h>

#include <memory>

#include "system/fact_modules.h"

namespace os {
namespace {

int g_queries = 0;
unsigned g_answers[3] = {};

// Returns g_answers[0], then [1], then [2] on the third call and on every later one, and counts
// each call in g_queries. On the third call the post-increment tests 2 < 2, which is false, so
// index 2 is used.
unsigned counted_cores() {
  return g_answers[g_queries++ < 2 ? g_queries - 1 : 2];
}

// Reads CoreCount once and yields -1 when no value came back, so a missing result fails the
// comparison instead of being dereferenced.
int64_t read_cores(CObjRegsister& cpu) {
  value_ref result;
  EXPECT_EQ(cpu.GetProperty(cpu.GetMethodId("CoreCount"), result), 1);
  EXPECT_TRUE(result && result->is_i8());
  return result ? result->to_i8() : -1;
}

TEST(CpuModule, CoreCountIsQueriedUntilItIsKnown) {
  struct Case {
    unsigned answers[3];
    int64_t reads[3];
    int queries;
  };
  const Case cases[] = {
      {{4, 9, 9}, {4, 4, 4}, 1},  // the first count is kept
      {{0, 6, 9}, {0, 6, 6}, 2},  // a failed count is not
      {{0, 0, 0}, {0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    g_queries = 0;
    std::copy(std::begin(c.answers), std::end(c.answers), g_answers);
    std::unique_ptr<CObjRegsister> cpu(make_cpu_module(counted_cores));
    for (int64_t expected : c.reads) EXPECT_EQ(read_cores(*cpu), expected);
    // A zero count is asked for again, so the all-zero case queries on each of its three reads.
    EXPECT_EQ(g_queries, c.queries);
  }
}

TEST(CpuModule, EveryModuleCountsForItself) {
  g_queries = 0;
  g_answers[0] = g_answers[1] = g_answers[2] = 2;
  std::unique_ptr<CObjRegsister> first(make_cpu_module(counted_cores));
  std::unique_ptr<CObjRegsister> second(make_cpu_module(counted_cores));
  read_cores(*first);
  read_cores(*second);
  read_cores(*first);
  EXPECT_EQ(g_queries, 2);
}

}  // namespace
}  // namespace os
