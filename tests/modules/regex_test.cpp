// The pattern language of js.string.regular and its bounded backtracking search.
#include "modules/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using os::compiled_regex;
using os::regex_outcome;

regex_outcome search(const std::string& pattern, const std::string& text) {
  const auto re = compiled_regex::compile(pattern);
  if (!re) return regex_outcome::no_match;
  return re->search(text, compiled_regex::default_budget(text.size()));
}

TEST(Regex, PatternsThatDoNotCompile) {
  const char* bad[] = {
      "[",     "[abc", "(",      "(a",  "a)",  "{a",  "a}",   "]",     "[]",       "[^]",   "[z-a]",
      "*",     "+a",   "?",      "a|*", "a**", "a+*", "a???", "(a*)*", "()+",      "(a|)*", "{a?}+",
      "(!a)*", "\\0",  "{a}\\1", "a\\", "!",   "a|!", "(!)",  "{}*",   "{a*}\\0+",
  };
  for (const char* pattern : bad) EXPECT_EQ(compiled_regex::compile(pattern), nullptr) << pattern;
}

TEST(Regex, SearchResults) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      // literals, any byte, the search runs at every start position
      {"abc", "xxabcxx", true},
      {"abd", "abcabc", false},
      {"a.c", "a\nc", true},
      {"", "anything", true},
      {"", "", true},
      // anchors: only as the first and last byte of the pattern
      {"^ab", "abc", true},
      {"^b", "abc", false},
      {"bc$", "abc", true},
      {"ab$", "abc", false},
      {"^$", "", true},
      {"^$", "a", false},
      {"a$b", "a$b", true},
      {"a^b", "a^b", true},
      {"a\\$", "a$", true},
      {"a\\\\$", "a\\", true},
      {"\\d+$", "abc123", true},
      {"a|bc$", "ax", false},  // the end anchor holds for the whole match
      // classes
      {"[abc]x", "bx", true},
      {"[a-c]+$", "zzabcab", true},
      {"[^a-c]", "abc", false},
      {"[^a-c]", "abcd", true},
      {"[\\]]", "]", true},
      {"[\\t]", "\t", true},
      {"[\\t]", "t", false},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      // repeats, greedy and lazy
      {"^a*$", "aaaa", true},
      {"^a+$", "", false},
      {"^ab?c$", "ac", true},
      {"^ab?c$", "abbc", false},
      {"^a*?b$", "aab", true},
      {"^a+?$", "aaa", true},
      {"^a??b", "ab", true},
      // groups, alternation, captures and back-references
      {"^(ab)+$", "ababab", true},
      {"^(ab)+$", "ababa", false},
      {"^(a|bc)+$", "abca", true},
      {"^{a+}-\\0$", "aa-aa", true},
      {"^{a+}-\\0$", "aa-a", false},
      {"{x}|{y}\\1", "yy", true},
      {"^{x}|{y}\\1$", "x", true},
      {"^(x{a})?b\\0", "bb", false},  // a back-reference to a group that captured nothing fails
      {"{(a)(b)}{c}\\0\\1", "abcabc", true},
      // negation: consumes nothing
      {"^!ab", "b", true},
      {"^!ab", "a", false},
      {"^!(ab)a", "ac", true},
      {"^!(ab)a", "ab", false},
      {"x!y", "xy xz", true},
      {"^x!y$", "xy", false},
      {"^!!a.", "ab", true},
      {"^!!a.", "bb", false},
      // abbreviations
      {"^\\a+$", "ab12", true},
      {"^\\a$", "_", false},
      {"^a\\bb$", "a\tb", true},
      {"^\\c+$", "abc1", false},
      {"^\\h+$", "09afAF", true},
      {"^\\h$", "g", false},
      {"^a\\nb$", "a\r\nb", true},
      {"^a\\nb$", "a\rb", true},
      {"^a\\nb$", "a\nb", true},
      {"^a\\nb$", "a\n\rb", false},
      {"^\\q$", "\"x'y\"", true},
      {"^\\q$", "'x'", true},
      {"^\\q$", "\"x'", false},
      {"^\\w$", "abc", true},
      {"^\\w \\z$", "abc 123", true},
      {"^\\z$", "12a", false},
      // any other escaped byte stands for itself
      {"^\\t$", "t", true},
      {"^\\.$", "x", false},
      {"^\\(\\)$", "()", true},
      {"^a\\|b$", "a|b", true},
      // case matters
      {"ABC", "abc", false},
      // bytes above 0x7f
      {"^\xe4+$", "\xe4\xe4", true},
      {"^[\x80-\xff]$", "\xc3", true},
  };
  for (const Case& c : cases) {
    const regex_outcome expected = c.match ? regex_outcome::match : regex_outcome::no_match;
    EXPECT_EQ(search(c.pattern, c.text), expected) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, CapturesFollowThePriorityOfChoices) {
  struct Case {
    const char* pattern;
    const char* text;
    std::string first_group;
  } cases[] = {
      {"{a+}", "baaa", "aaa"},    // greedy, leftmost start
      {"{a+?}", "baaa", "a"},     // lazy
      {"{a|ab}c", "abc", "ab"},   // the first alternative fails, the second is taken
      {"^{.*}b", "abab", "aba"},  // greedy gives back only as much as needed
      {"^{.*?}b", "abab", "a"},
      {"^(x{.})+$", "xaxbxc", "c"},  // a group in a repeat keeps its last capture
  };
  for (const Case& c : cases) {
    const auto re = compiled_regex::compile(c.pattern);
    ASSERT_NE(re, nullptr) << c.pattern;
    std::vector<os::regex_capture> groups;
    ASSERT_EQ(re->search(c.text, 1'000'000, &groups), regex_outcome::match) << c.pattern;
    ASSERT_GE(groups.size(), 1u);
    EXPECT_EQ(std::string(c.text).substr(groups[0].begin, groups[0].end - groups[0].begin),
              c.first_group)
        << c.pattern;
  }
}

// (a|aa)+$ against a run of 'a's that ends in something else makes a backtracking matcher
// try every way of splitting the run: exponentially many. The budget ends it.
TEST(Regex, ExponentialPatternsRunOutOfBudget) {
  const std::string text = std::string(60, 'a') + "!";
  for (const char* pattern : {"^(a|aa)+$", "(a|a)+b", "^(\\a|a)+$", "^{a|a}+!(\\0\\0)b"}) {
    const auto re = compiled_regex::compile(pattern);
    ASSERT_NE(re, nullptr) << pattern;
    EXPECT_EQ(re->search(text, compiled_regex::default_budget(text.size())),
              regex_outcome::budget_exhausted)
        << pattern;
  }
}

TEST(Regex, OrdinaryPatternsFitTheBudgetOnLongTexts) {
  const std::string text = std::string(200'000, 'a') + "xyz";
  EXPECT_EQ(search("^.*xyz$", text), regex_outcome::match);
  EXPECT_EQ(search("xyz", text), regex_outcome::match);
  EXPECT_EQ(search("^a+x", text), regex_outcome::match);
  EXPECT_EQ(search("b", text), regex_outcome::no_match);
}

TEST(Regex, DeepNestingIsRefused) {
  const int deep = os::kMaxRegexNesting + 10;
  EXPECT_EQ(compiled_regex::compile(std::string(deep, '(') + "a" + std::string(deep, ')')),
            nullptr);
  EXPECT_EQ(compiled_regex::compile(std::string(deep, '!') + "a"), nullptr);
  const int fine = 50;
  EXPECT_NE(compiled_regex::compile(std::string(fine, '(') + "a" + std::string(fine, ')')),
            nullptr);
}

}  // namespace
