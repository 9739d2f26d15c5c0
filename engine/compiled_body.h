// Function bodies read once into their statements.
//
// A call runs its function's body again and again, and the text walk (RunText) cuts each
// statement, dispatches it by keyword, scans an `if` for its dividers and its `end` and runs
// the chosen branch as a text of its own, every time. A body made only of ordinary statements
// (assignments, calls, host calls), `if` blocks and `return` is read once into a tree of those
// statements instead: the ordinary ones keep their cuts and run as the walk runs them, an
// `if` keeps its condition texts, its dividers and each branch read the same way, a `return`
// its value texts. Running the tree does what the walk does at each step (the same blocks
// opened and closed, conditions bound under the same names, statements numbered, failing and
// ending their temporaries alike, the same nesting counted), so nothing a script sees
// changes. A body with any other statement runs as text.
//
// The body's text never changes (a function defined again gets a new record), so the tree
// holds for as long as the record lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/operands.h"
#include "engine/lexer.h"

namespace os {

class text_index;
struct compiled_if;

struct compiled_step {
  enum class kind { ordinary, if_block, return_values };
  kind what = kind::ordinary;
  statement_cut cut{};                 // the statement as the walk cuts it
  std::unique_ptr<compiled_if> block;  // if_block
  prepared_list values;                // return_values: the texts of the values
};

// The statements of one text run, in the order the walk reaches them; a `return` ends it.
struct compiled_list {
  std::vector<compiled_step> steps;
  int depth = 0;  // nested texts its `if` branches run, at most
};

struct compiled_if {
  // The `if` condition as its handler reads it ("0" when there is none).
  std::shared_ptr<const prepared_assignment> condition;
  // The block's `then`, `elseif` and `else` statements at its own depth, in order.
  struct divider {
    int32_t code;
    const char* start;
    const char* after;
    // An `elseif`'s parenthesised condition, when it reads.
    std::shared_ptr<const prepared_assignment> condition;
  };
  std::vector<divider> dividers;
  const char* body_end = nullptr;
  // The branches a run may choose, each the part [from, to) read as a list of its own.
  struct branch {
    const char* from;
    const char* to;
    bool blank;  // nothing but white space: not run at all
    compiled_list list;
  };
  std::vector<branch> branches;
  statement_cut end_cut{};  // the block's `end`
  // The `return` that is all of the block's only branch, after its only `then`, if it is.
  const compiled_step* lone_return = nullptr;

  // The block's one divider is a `then`: a false condition runs nothing in it.
  bool OnlyThen() const { return dividers.size() == 1 && dividers[0].code == kThen; }

  const branch* BranchAt(const char* from, const char* to) const {
    for (const branch& b : branches)
      if (b.from == from && b.to == to) return &b;
    return nullptr;
  }
};

struct compiled_body {
  compiled_list list;
};

// Reads the body [body, end_position) of a function, whose closing `end` stands at
// end_position and whose text ends at text_end; null when the body holds a statement that
// must run as text, or is past the reading's bounds (blocks nested very deep, very many
// dividers or statements). `index` knows the body's buffer.
std::unique_ptr<compiled_body> CompileBody(const char* body, const char* end_position,
                                           const char* text_end, text_index* index);

}  // namespace os
