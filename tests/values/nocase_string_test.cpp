// Case-insensitive keys: ordering, equality and the double-byte rule.
#include "values/nocase_string.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

#include "platform/codepage.h"

namespace os {
namespace {

// Each pair is checked three ways, through compare_nocase, operator< and operator== of
// CStringNoCaseA. "Z" against "a" gives 1 although 'Z' (0x5A) sorts before 'a' (0x61) as plain
// bytes, so the comparison folds case before it orders.
TEST(NoCaseString, OrdersAndComparesWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"count", "Count", 0}, {"ABC", "abd", -1}, {"abd", "ABC", 1}, {"a", "ab", -1},
      {"", "", 0},           {"", "a", -1},      {"Z", "a", 1},     {"x1", "X1", 0},
  };
  for (const Case& c : cases) {
    int r = compare_nocase(c.a, c.b);
    // (r > 0) - (r < 0) brings any result down to -1, 0 or 1, so only the sign is checked. For
    // example, r = -32 gives 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(CStringNoCaseA(c.a) < CStringNoCaseA(c.b), c.sign < 0) << c.a << " vs " << c.b;
    EXPECT_EQ(CStringNoCaseA(c.a) == CStringNoCaseA(c.b), c.sign == 0) << c.a << " vs " << c.b;
  }
}

TEST(NoCaseString, MapsFindNamesInAnyCase) {
  std::map<CStringNoCaseA, int> names;
  names["Count"] = 1;
  // operator[] finds the existing "Count" entry and overwrites its value, so the map keeps one
  // entry for both spellings.
  names["count"] = 2;  // the same key
  names["other"] = 3;
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at("COUNT"), 2);
  // Compared as plain text, so that the spelling counts.
  EXPECT_EQ(static_cast<const std::string&>(names.begin()->first), "Count")
      << "the first spelling is kept";
}

// A name hashed once finds what its text finds, in any case, and nothing else.
TEST(NoCaseString, HashedNamesFindWhatTheirTextFinds) {
  // The map needs both nocase_hash and nocase_equal, so that spellings which compare equal also
  // land in the same bucket.
  std::unordered_map<CStringNoCaseA, int, nocase_hash, nocase_equal> names;
  names.emplace("_Script_@If@Condition_", 1);
  names.emplace("n", 2);
  constexpr hashed_name condition("_script_@if@condition_");
  // Because hashed_name is constexpr, this check runs at compile time and ties its stored hash to
  // the hash of an upper-case spelling.
  static_assert(condition.hash == nocase_hash{}(std::string_view("_SCRIPT_@IF@CONDITION_")));
  ASSERT_NE(names.find(condition), names.end());
  EXPECT_EQ(names.find(condition)->second, 1);
  EXPECT_EQ(names.find(hashed_name("N"))->second, 2);
  // The same name without its last underscore must miss.
  EXPECT_EQ(names.find(hashed_name("_script_@if@condition")), names.end());
  EXPECT_EQ(names.find(hashed_name("m")), names.end());
}

TEST(NoCaseString, ContainsIgnoresCase) {
  EXPECT_TRUE(contains_nocase("my__PrivData", "__priv"));
  EXPECT_TRUE(contains_nocase("__priv12", "__PRIV"));
  EXPECT_FALSE(contains_nocase("_priv", "__priv"));
  EXPECT_TRUE(contains_nocase("abc", ""));
  EXPECT_FALSE(contains_nocase("", "a"));
}

TEST(NoCaseString, TrailBytesOfDoubleByteCharactersAreNotFolded) {
  // The page is saved here and restored at the end, so later tests see the page they started with.
  const unsigned saved = platform::ansi_code_page();
  platform::set_ansi_code_page(936);
  // 0x81 starts a two-byte character; its trail bytes 'A' and 'a' are different characters.
  EXPECT_NE(compare_nocase("\x81"
                           "A",
                           "\x81"
                           "a"),
            0);
  // Each literal is split after "\x81" because the hex escape would otherwise take the following
  // 'A' as one more hex digit.
  EXPECT_EQ(compare_nocase("\x81"
                           "Ax",
                           "\x81"
                           "AX"),
            0)
      << "letters after it fold again";
  platform::set_ansi_code_page(1252);
  EXPECT_EQ(compare_nocase("\x81"
                           "A",
                           "\x81"
                           "a"),
            0)
      << "no lead bytes in a single-byte page";
  // The earlier checks use EXPECT rather than ASSERT, so this restore still runs after one of them
  // fails.
  platform::set_ansi_code_page(saved);
}

}  // namespace
}  // namespace os
