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
// A pattern does not compile when it is longer than kMaxRegexPattern bytes, with unbalanced
// ( ) [ ] { }, a repeat with nothing before it, a back-reference to a group the pattern does
// not have, an empty range such as [z-a], a repeat of something that can match the empty text
// (such as (a*)* or (!a)+), or nesting deeper than kMaxRegexNesting.
//
// Matching model: a search. The pattern is tried at each start position from the left (only
// at 0 when anchored with '^'); among the ways to match at the leftmost start the first in
// priority order wins (greedy repeats try one more first, lazy ones one fewer, alternatives
// left to right), which decides what the groups capture.
//
// Two engines give that result:
// - The lock-step machine (a Pike VM) runs every thread of the program together over the
//   text, one byte at a time, keeping threads in priority order and dropping a thread that
//   reaches an instruction a higher-priority thread already holds at that position. Time is
//   linear in the text (times the program size) and nothing can make it give up. A negation
//   is a condition on the position: whether its body matches there is computed by a backward
//   sweep over the text (see regex.cpp), also linear. It serves every pattern without
//   back-references.
// - The backtracking machine explores the choices in priority order with an explicit stack.
//   Back-references make matching NP-hard in general, so it counts its steps against a budget
//   and answers budget_exhausted when it runs out: the caller must not read that as "no match".
//   Only patterns with back-references use it.
//
// Memory: the compiled program is linear in the pattern (at most eight instructions per
// pattern byte). A lock-step search holds two thread lists of at most one entry per
// instruction, linear in the program; only when groups are requested (js.string.regular asks
// for none) does each entry also carry the group offsets. Negations add the backward sweep's
// block checkpoints and answers, about sqrt(text x program x negations) bits in all.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace os {

inline constexpr int kMaxRegexNesting = 200;

// Hand-written patterns are tens of bytes; a long alternation of names a few KiB. The bound
// keeps a pattern from costing more than a few MiB to compile, and the lock-step search's work
// per text byte (proportional to the program) within reach.
inline constexpr size_t kMaxRegexPattern = 64 * 1024;

enum class regex_outcome { match, no_match, budget_exhausted };

// Byte offsets of a captured text, -1 when nothing was captured.
struct regex_capture {
  int64_t begin = -1;
  int64_t end = -1;
  bool operator==(const regex_capture&) const = default;
};

// What a successful search found: the whole match and each group (numbered from 0).
struct regex_match {
  regex_capture whole;
  std::vector<regex_capture> groups;
  bool operator==(const regex_match&) const = default;
};

class compiled_regex {
 public:
  // Null when the pattern does not compile.
  static std::unique_ptr<compiled_regex> compile(std::string_view pattern);

  // The search js.string.regular makes: the lock-step machine, or for a pattern with
  // back-references the backtracking machine with default_budget. Fills `match` on a match.
  regex_outcome search(std::string_view text, regex_match* match = nullptr) const;

  // The backtracking machine with the given step budget; works for every pattern.
  regex_outcome search_backtracking(std::string_view text, uint64_t step_budget,
                                    regex_match* match = nullptr) const;

  // The lock-step machine; never gives up. For a pattern with back-references, which it cannot
  // run, it falls back to the backtracking machine with default_budget.
  regex_outcome search_lockstep(std::string_view text, regex_match* match = nullptr) const;

  bool has_backreferences() const { return has_backreferences_; }
  int group_count() const { return group_count_; }
  size_t program_size() const;  // instructions

  // The budget of a backtracking search: generous for ordinary patterns on long texts, far
  // below what an exponential blow-up needs.
  static uint64_t default_budget(size_t text_length);

  struct instruction;  // the machines' program, see regex.cpp
  ~compiled_regex();

 private:
  compiled_regex();
  void prepare_lockstep();

  std::vector<instruction> program_;
  std::vector<std::bitset<256>> classes_;
  int group_count_ = 0;
  bool anchored_start_ = false;
  bool anchored_end_ = false;
  bool has_backreferences_ = false;

  // For the lock-step machine, filled by prepare_lockstep.
  std::bitset<256> start_bytes_;      // bytes a match can begin with
  bool skip_to_start_bytes_ = false;  // false when a match can begin without consuming
  int negation_count_ = 0;            // negations outside any negation body
  std::vector<int> negation_at_;      // their instructions
  std::vector<int> sweep_order_;      // instructions inside negation bodies, dependencies first

  friend class regex_machine;
  friend class lockstep_machine;
  friend class negation_oracle;
};

// js.string.regular: 1 when `pattern` matches in `text`, else 0 (also for a pattern that does
// not compile). A search that gives up, or a pattern refused for its length, also gives 0 and
// says so on the debugger output.
int regular_match(std::string_view text, std::string_view pattern);

}  // namespace os
