// The two rules host modules read numeric argument texts with.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "modules/arguments.h"

namespace {

// read_int is expected to act like atoi. Leading spaces and a sign are read, and reading stops at
// the first non-digit, so "0x10" gives 0. Values past the int range clamp to INT_MAX or INT_MIN,
// and nullptr reads as 0.
TEST(ReadInt, FollowsAtoi) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12", 12},
               {"  -7x", -7},
               {"+3", 3},
               {"x1", 0},
               {"", 0},
               {"0x10", 0},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  for (const Case& c : cases) EXPECT_EQ(os::read_int(c.text), c.value) << c.text;
  EXPECT_EQ(os::read_int(nullptr), 0);
}

// A sign and a 0x prefix are read, trailing text stops the read, and a bad or empty hex body gives
// 0.
TEST(ReadInteger, StrToInt64ExThenStrtoll) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"12", 12},
               {"0x1f", 31},
               {"-0x10", -16},
               {"  8k", 8},
               {"abc", 0},
               {"", 0},
               // StrToInt64ExA rejects these; strtoll reads them.
               {"0x", 0},
               {"0xg", 0},
               {"\v5", 5}};
  for (const Case& c : cases) EXPECT_EQ(os::read_integer(c.text), c.value) << c.text;
}

// A null entry, an index past the count and a null array all give an empty string, never nullptr.
TEST(ArgumentText, MissingArgumentsAreEmpty) {
  const char* args[] = {"a", nullptr};
  EXPECT_STREQ(os::argument_text(args, 2, 0), "a");
  EXPECT_STREQ(os::argument_text(args, 2, 1), "");
  EXPECT_STREQ(os::argument_text(args, 2, 5), "");
  EXPECT_STREQ(os::argument_text(nullptr, 0, 0), "");
}

}  // namespace
