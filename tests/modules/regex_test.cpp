// The pattern language of js.string.regular: its lock-step search, the bounded backtracking
// search it keeps for back-references, and the agreement of the two.
#include "modules/regex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace {

using os::compiled_regex;
using os::regex_match;
using os::regex_outcome;

regex_outcome search(const std::string& pattern, const std::string& text) {
  const auto re = compiled_regex::compile(pattern);
  if (!re) return regex_outcome::no_match;
  return re->search(text);
}

std::string describe(regex_outcome outcome, const regex_match& m) {
  if (outcome == regex_outcome::no_match) return "no match";
  if (outcome == regex_outcome::budget_exhausted) return "gave up";
  std::string s = "[" + std::to_string(m.whole.begin) + "," + std::to_string(m.whole.end) + ")";
  for (const os::regex_capture& g : m.groups)
    s += " {" + std::to_string(g.begin) + "," + std::to_string(g.end) + "}";
  return s;
}

// Collects the debugger output while it lives.
class debugger_output {
 public:
  debugger_output() {
    previous_ = platform::set_debug_sink([this](std::string_view t) { text_ += t; });
  }
  ~debugger_output() { platform::set_debug_sink(previous_); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  platform::DebugSink previous_;
};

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
      {"{.}\\0", "abccd", "c"},      // a back-reference
  };
  for (const Case& c : cases) {
    const auto re = compiled_regex::compile(c.pattern);
    ASSERT_NE(re, nullptr) << c.pattern;
    regex_match m;
    ASSERT_EQ(re->search(c.text, &m), regex_outcome::match) << c.pattern;
    ASSERT_GE(m.groups.size(), 1u);
    EXPECT_EQ(std::string(c.text).substr(m.groups[0].begin, m.groups[0].end - m.groups[0].begin),
              c.first_group)
        << c.pattern;
  }
}

// Every pattern without back-references through both machines, compared whole: outcome, the
// matched span and every group. Returns false when the backtracking machine ran out of steps
// (some table patterns are exponential for it on the long texts), so there is nothing to compare.
bool expect_engines_agree(const std::string& pattern, const std::string& text) {
  const auto re = compiled_regex::compile(pattern);
  if (!re || re->has_backreferences()) return true;
  regex_match backtracked, lockstep;
  const regex_outcome expected = re->search_backtracking(text, 20'000'000, &backtracked);
  if (expected == regex_outcome::budget_exhausted) return false;
  const regex_outcome got = re->search_lockstep(text, &lockstep);
  EXPECT_EQ(describe(got, lockstep), describe(expected, backtracked))
      << "pattern " << pattern << " on " << text.substr(0, 40);
  EXPECT_EQ(re->search_lockstep(text), expected) << "without groups: " << pattern;
  return true;
}

std::string repeat_text(const std::string& unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// Bytes drawn from `alphabet` with a fixed seed.
std::string random_text(const std::string& alphabet, size_t length) {
  std::mt19937 random(7);
  std::string text;
  for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
  return text;
}

TEST(Regex, LockstepAgreesWithBacktrackingOnATable) {
  const char* patterns[] = {
      // literals, any byte, anchors
      "a",
      "ab",
      "b",
      "a.c",
      ".",
      "^a",
      "^b",
      "a$",
      "b$",
      "^$",
      "^",
      "$",
      "",
      "a$b",
      "\\$$",
      "^.*$",
      "^.+$",
      // classes and abbreviations
      "[ab]+",
      "[^ab]+",
      "[a-c]*x",
      "\\a+",
      "\\b",
      "\\c\\z",
      "\\d+$",
      "^\\h+",
      "\\n",
      "\\q",
      "\\w",
      "\\z",
      "{\\w}={\\z}",
      "[\\]\\t]",
      // repeats, greedy and lazy, and their groups
      "{a*}",
      "{a+}",
      "{a?}",
      "{a*?}",
      "{a+?}",
      "{a??}b",
      "{a*}{a*}",
      "{a*?}{a*}",
      "{a+?}{a+}",
      "{.*}b",
      "{.*?}b",
      "^{.*}{b*}$",
      "^{.*?}{b*}$",
      "(a{b})*",
      "(a{b}|{a})+",
      "^(x{.})+$",
      "{(ab)+}",
      "{(a|ab)(c|bcd)}{d*}",
      "({a}|{b})+?c",
      // alternation and its priority
      "{a|ab}",
      "{ab|a}",
      "{a|ab}c",
      "{x|y|}z",
      "^(a|b|ab)*$",
      "{a}|{b}|{ab}",
      "{(a|aa)+}$",
      "{(a|aa)+?}$",
      "(|a)b",
      // groups nested in groups
      "{{a}{b}?}+",
      "{a{b{c}?}?}",
      "{{{.}}}",
      "({a}({b}|{c}))+d",
      // negation, nested negation, negation with groups and repeats around it
      "!a",
      "^!a",
      "!a.",
      "a!b",
      "a!b$",
      "{a!b}",
      "{.}!{.}",
      "!(ab)a",
      "!!a.",
      "!(a!b)..",
      "(a!b)+",
      "({.}!a)+",
      "{.*}!a",
      "^{.*?}!a",
      "!{a}b",
      "!a*b",
      "!(a|b)c",
      "x!(y*z)",
      "!(.*c)a",
      "^(!b.)*$",
      "{[ab]}!(a|!b)",
      "!\\n.",
      "!\\q.",
      "!\\w\\z",
      // a negation at every position of the text, each answer mattering
      "^(x!(xz)|y|z)*$",
      "^{(x!(x[^y])|y!(y.y)|z!(zz)|[^xyz])*}",
      "^(.!(.*xy.!z))*$",
      // line breaks and quotes in longer patterns
      "{\\q}\\b*=\\b*{\\z}",
      "^{\\w}\\n{\\w}$",
      "\\n\\n",
  };
  const std::string texts[] = {
      "",
      "a",
      "b",
      "ab",
      "ba",
      "aab",
      "abab",
      "abc",
      "abcd",
      "aaa",
      "aaab",
      "acb",
      "xyz",
      "xyyz",
      "a$b",
      "x=12",
      "'q' = 42",
      "\"a\"b",
      "ab\r\ncd",
      "a\rb\nc",
      "\t ab",
      "zz123",
      "ab\xe4",
      "a]b\t",
      "a|b",
      "aabbaabbcc",
      "xaxbxc",
      "cabcd",
      "ababcbcd",
      // longer than one block of the negation sweep, so its checkpoints are used
      repeat_text("ab", 1500) + "c",
      repeat_text("abc\r\n", 700) + "x",
      repeat_text("a", 5000),
      repeat_text("aab", 1200) + "bbxy",
      random_text("aabbcxyz\r\n'=", 6000),
      repeat_text("xyz", 3000),
  };
  const size_t short_texts = std::size(texts) - 6;
  int compared_long = 0;
  for (const char* pattern : patterns) {
    ASSERT_NE(compiled_regex::compile(pattern), nullptr) << pattern;
    for (size_t i = 0; i < std::size(texts); ++i) {
      const bool compared = expect_engines_agree(pattern, texts[i]);
      if (i < short_texts)
        EXPECT_TRUE(compared) << pattern << " on " << texts[i];
      else
        compared_long += compared;
    }
  }
  EXPECT_GT(compared_long, static_cast<int>(std::size(patterns)) * 3);
}

// Random patterns over a small alphabet, so that they hit every construct and each other.
TEST(Regex, LockstepAgreesWithBacktrackingOnRandomPatterns) {
  static const char* const pieces[] = {
      "a", "b", "c", ".", "[ab]", "[^a]", "\\n", "\\w",   "\\q", "(",  ")", "{", "}",  "|",
      "!", "*", "+", "?", "*?",   "+?",   "??",  "(a|b)", "{a}", "!b", "^", "$", "\r", "'",
  };
  static const char* const texts[] = {"",        "a",      "ab",        "ba",     "abc",
                                      "aabb",    "cab",    "abcabc",    "a\r\nb", "'a'b",
                                      "bbbaaac", "acbcab", "aaaaaaaaab"};
  std::mt19937 random(20240611);
  int compiled = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string pattern;
    const int length = 1 + static_cast<int>(random() % 10);
    for (int j = 0; j < length; ++j) pattern += pieces[random() % std::size(pieces)];
    if (!compiled_regex::compile(pattern)) continue;
    ++compiled;
    for (const char* text : texts) EXPECT_TRUE(expect_engines_agree(pattern, text)) << pattern;
    if (HasFailure()) return;
  }
  EXPECT_GT(compiled, 2000);  // the generator makes enough valid patterns to mean something
}

// A search that is exponential for a backtracking machine is linear for the lock-step one, so
// only a pattern with back-references can still give up, and it says so.
TEST(Regex, OnlyBackReferencesCanExhaustTheBudget) {
  const std::string text = std::string(60, 'a') + "!";
  for (const char* pattern : {"^(a|aa)+$", "(a|a)+b", "^(\\a|a)+$", "^!((a|aa)+b)(a|a)+$"}) {
    const auto re = compiled_regex::compile(pattern);
    ASSERT_NE(re, nullptr) << pattern;
    EXPECT_EQ(re->search_backtracking(text, compiled_regex::default_budget(text.size())),
              regex_outcome::budget_exhausted)
        << pattern;
    EXPECT_EQ(re->search(text), regex_outcome::no_match) << pattern;
  }
  const auto with_reference = compiled_regex::compile("^{a|a}+!(\\0\\0)b");
  ASSERT_NE(with_reference, nullptr);
  EXPECT_TRUE(with_reference->has_backreferences());
  EXPECT_EQ(with_reference->search(text), regex_outcome::budget_exhausted);
}

TEST(Regex, OrdinaryPatternsOnLongTexts) {
  const std::string text = std::string(200'000, 'a') + "xyz";
  EXPECT_EQ(search("^.*xyz$", text), regex_outcome::match);
  EXPECT_EQ(search("xyz", text), regex_outcome::match);
  EXPECT_EQ(search("^a+x", text), regex_outcome::match);
  EXPECT_EQ(search("b", text), regex_outcome::no_match);
}

// The texts are large enough that a backtracking search would run out of steps (the quadratic
// ones) or fill its stack of choices (^a*$) before the answer; the lock-step search has no such
// limit.
TEST(Regex, LargeTextsGetDefiniteAnswers) {
  const std::string run(8u << 20, 'a');
  const std::string run_b = run + "b", run_xb = run + "xb";
  struct Case {
    const char* pattern;
    const std::string* text;
    regex_outcome expected;
  } cases[] = {
      {"^a*$", &run, regex_outcome::match},        {"^a*$", &run_b, regex_outcome::no_match},
      {"a*b", &run_xb, regex_outcome::match},      {"^(a!(a*c))*b", &run_b, regex_outcome::match},
      {"(c|a)c", &run_b, regex_outcome::no_match}, {"b", &run_b, regex_outcome::match},
  };
  for (const Case& c : cases) {
    const auto re = compiled_regex::compile(c.pattern);
    ASSERT_NE(re, nullptr) << c.pattern;
    EXPECT_EQ(re->search(*c.text), c.expected) << c.pattern;
  }
}

// A negation whose body looks far ahead, on a text of many sweep blocks: the groups say where
// the first 'a' not followed by a run of 'a's and an 'x' is.
TEST(Regex, NegationsLookAheadAcrossALargeText) {
  const size_t before = 3u << 20, after = 100'000;
  const std::string text = std::string(before, 'a') + "x" + std::string(after, 'a');
  const auto re = compiled_regex::compile("{a}!(a*x)");
  ASSERT_NE(re, nullptr);
  regex_match m;
  ASSERT_EQ(re->search(text, &m), regex_outcome::match);
  const int64_t first = static_cast<int64_t>(before) + 1;
  EXPECT_EQ(m.whole, (os::regex_capture{first, first + 1}));
  EXPECT_EQ(m.groups[0], (os::regex_capture{first, first + 1}));

  // Nested: an 'a' not followed by a run of 'a's and an 'x' that is not followed by 'y'.
  const std::string text_y = std::string(before, 'a') + "x" + std::string(after, 'a') + "xy";
  const auto nested = compiled_regex::compile("{a}!(a*x!y)");
  ASSERT_NE(nested, nullptr);
  ASSERT_EQ(nested->search(text_y, &m), regex_outcome::match);
  EXPECT_EQ(m.groups[0], (os::regex_capture{first, first + 1}));
}

TEST(Regex, PatternSizeIsBoundedAndTheProgramLinear) {
  EXPECT_NE(compiled_regex::compile(std::string(os::kMaxRegexPattern, 'a')), nullptr);
  EXPECT_EQ(compiled_regex::compile(std::string(os::kMaxRegexPattern + 1, 'a')), nullptr);
  // The abbreviations that expand most.
  for (const char* unit : {"\\q", "\\n", "\\w", "{a}", "!a", "[^a]", "(a|b)*"}) {
    std::string pattern;
    while (pattern.size() + 8 <= os::kMaxRegexPattern) pattern += unit;
    const auto re = compiled_regex::compile(pattern);
    ASSERT_NE(re, nullptr) << unit;
    EXPECT_LE(re->program_size(), 8 * pattern.size()) << unit;
    EXPECT_TRUE(expect_engines_agree(pattern, "zz'a'")) << unit;
  }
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

TEST(Regex, RegularSaysOnTheDebuggerWhenItCannotAnswer) {
  {
    debugger_output out;
    EXPECT_EQ(os::regular_match(std::string(60, 'a') + "!", "^{a|a}+!(\\0\\0)b"), 0);
    EXPECT_NE(out.text().find("[string][regular]"), std::string::npos);
    EXPECT_NE(out.text().find("step budget"), std::string::npos) << out.text();
  }
  {
    debugger_output out;
    EXPECT_EQ(os::regular_match("a", std::string(os::kMaxRegexPattern + 1, 'a')), 0);
    EXPECT_NE(out.text().find("refused"), std::string::npos) << out.text();
  }
  {
    debugger_output out;  // definite answers and bad patterns are silent
    EXPECT_EQ(os::regular_match(std::string(60, 'a') + "!", "^(a|aa)+$"), 0);
    EXPECT_EQ(os::regular_match("abc", "b"), 1);
    EXPECT_EQ(os::regular_match("abc", "["), 0);
    EXPECT_EQ(out.text(), "");
  }
}

}  // namespace
