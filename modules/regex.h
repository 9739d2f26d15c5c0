// The small regular-expression language of js.string.regular.
//
// Pattern language (bytes, compared case-sensitively):
//   c          a literal byte            .          any one byte
//   [abc]      a class; [a-z] a range; [^...] negated. Inside a class '\' takes the next
//              byte literally, except that "\t" means TAB; '-' first or last is literal.
//   x? x* x+   optional, zero or more, one or more, greedy; x?? x*? x+? the lazy forms
//   (x)        grouping                  {x}        capture group, numbered from 0
//   x|y        alternation (lowest precedence)
//   !x         negation: x (an atom with its repeat) must not match here; consumes nothing
//   ^          as the first byte of the pattern: the match begins at the start of the text
//   $          as the last byte of the pattern: the match ends at the end of the text;
//              anywhere else a literal '$' ('^' likewise a literal away from the start)
//   \0 .. \9   the text group n captured; fails while the group has captured nothing
//   \a [a-zA-Z0-9]   \b [ \t]   \c [a-zA-Z]   \d [0-9]   \h [0-9a-fA-F]
//   \n a line break (CR LF, CR or LF)   \q "..." or '...'   \w [a-zA-Z]+   \z [0-9]+
//   \x         any other byte x literally (so "\t" outside a class is 't')
// A pattern does not compile with unbalanced ( ) [ ] { }, a repeat with nothing before it,
// a back-reference to a group the pattern does not have, an empty range such as [z-a], a
// repeat of something that can match the empty text (such as (a*)* or (!a)+), or nesting
// deeper than kMaxRegexNesting.
//
// Matching model: a search. The pattern is tried at each start position from the left (only
// at 0 when anchored with '^'); at each position a backtracking machine explores the choices
// in priority order (greedy repeats try one more first, lazy ones one fewer, alternatives left
// to right) with an explicit stack, so long texts cannot exhaust the call stack. Every step of
// the machine counts against a budget; when it runs out the search ends without a match, so a
// hostile pattern such as (a|aa)+$ on a long run of 'a's costs bounded time.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace os {

inline constexpr int kMaxRegexNesting = 200;

enum class regex_outcome { match, no_match, budget_exhausted };

// One capture: byte offsets of the captured text, -1 when the group captured nothing.
struct regex_capture {
  int64_t begin = -1;
  int64_t end = -1;
};

class compiled_regex {
 public:
  // Null when the pattern does not compile.
  static std::unique_ptr<compiled_regex> compile(std::string_view pattern);

  // Searches `text`; on a match fills `captures` (one per group) when given.
  regex_outcome search(std::string_view text, uint64_t step_budget,
                       std::vector<regex_capture>* captures = nullptr) const;

  int group_count() const { return group_count_; }

  // The budget js.string.regular grants a search: generous for ordinary patterns on long texts,
  // far below what an exponential blow-up needs.
  static uint64_t default_budget(size_t text_length);

  struct instruction;  // the machine's program, see regex.cpp
  ~compiled_regex();

 private:
  compiled_regex();
  std::vector<instruction> program_;
  std::vector<std::bitset<256>> classes_;
  int group_count_ = 0;
  bool anchored_start_ = false;
  bool anchored_end_ = false;
  friend class regex_machine;
};

}  // namespace os
