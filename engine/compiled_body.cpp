// Reading a function body into its statements, and running what was read. Each reading step
// follows the text walk (CScript::RunText and the `if`, `end` and `return` handlers) over
// the same cuts and block scans; each running step does what the walk does at that point.
#include "engine/compiled_body.h"

#include <algorithm>
#include <cassert>
#include <optional>

#include "engine/cscript.h"
#include "engine/expressions.h"
#include "engine/operands.h"
#include "engine/statements.h"
#include "engine/text_index.h"

namespace os {
namespace {

// Reads one body. Bodies past its bounds are walked as text: the reading recurses once per
// nested block, reads each `then` of a block as far as the next `elseif` or `else`, and keeps
// every statement it reads.
struct body_reader {
  static constexpr int kMostNestedBlocks = 64;
  static constexpr size_t kMostDividers = 64;
  static constexpr size_t kMostSteps = 4096;

  text_index* index;
  size_t steps_left = kMostSteps;

  // The statements of [begin, end) in the order the walk runs them. With `stop_at` (a body's
  // closing `end`), the list must reach that statement and nothing may run past it.
  bool ReadList(const char* begin, const char* end, const char* stop_at, int levels_left,
                compiled_list& out) {
    const char* pos = begin;
    while (pos < end) {
      const statement_cut cut = CutStatement(pos, end);
      if (stop_at) {
        if (cut.first == stop_at) return cut.code == kEnd && !cut.comment;
        if (cut.end >= stop_at) return false;
      }
      if (!cut.comment && cut.first != cut.last) {
        if (steps_left-- == 0) return false;
        compiled_step step;
        step.cut = cut;
        if (!IsKeywordStatement(cut.code)) {
          out.steps.push_back(std::move(step));
        } else if (cut.code == kIf) {
          step.what = compiled_step::kind::if_block;
          step.block = ReadIf(cut, end, levels_left);
          if (!step.block || (stop_at && step.block->end_cut.first >= stop_at)) return false;
          out.depth = std::max(out.depth, depth_of(*step.block));
          pos = step.block->end_cut.after;  // the walk goes on right after the block's `end`
          out.steps.push_back(std::move(step));
          continue;
        } else if (cut.code == kReturn) {
          step.what = compiled_step::kind::return_values;
          for (const std::string& value :
               SplitTopLevel(std::string_view(cut.after, cut.end - cut.after), ",", true))
            step.values.push_back(PrepareAssignment(value));
          out.steps.push_back(std::move(step));
          return true;  // nothing after a return runs
        } else {
          return false;
        }
      }
      if (cut.end >= end) break;
      pos = cut.end + 1;
    }
    return stop_at == nullptr;
  }

  // if(condition) ... end, as the `if` handler finds its parts in the text [.., range_end).
  std::unique_ptr<compiled_if> ReadIf(const statement_cut& cut, const char* range_end,
                                      int levels_left) {
    if (levels_left <= 0) return nullptr;
    auto block = FindBlockEnd(index, cut.end, range_end);
    if (!block) return nullptr;
    auto node = std::make_unique<compiled_if>();
    const std::string_view condition =
        trim(StripParens(std::string_view(cut.after, cut.end - cut.after)));
    node->condition = PrepareAssignment(condition.empty() ? std::string_view("0") : condition);
    const char* body_begin = block->body.data();
    node->body_end = body_begin + block->body.size();
    ForEachDivider(index, body_begin, node->body_end,
                   [&](const char* start, int32_t code, const char* after, const char* stmt_end) {
                     if (code != kThen && code != kElseIf && code != kElse) return true;
                     compiled_if::divider d{code, start, after, nullptr};
                     if (code == kElseIf)
                       if (auto inner = BalancedParens(std::string_view(after, stmt_end - after)))
                         d.condition =
                             PrepareAssignment(inner->empty() ? std::string_view("0") : *inner);
                     node->dividers.push_back(d);
                     return node->dividers.size() <= kMostDividers;
                   });
    if (node->dividers.size() > kMostDividers || !ReadBranches(*node, levels_left - 1))
      return nullptr;
    node->end_cut = CutStatement(block->end_keyword, range_end);
    if (node->end_cut.code != kEnd || node->end_cut.first != block->end_keyword) return nullptr;
    if (node->OnlyThen() && node->branches.size() == 1 && !node->branches[0].blank &&
        node->branches[0].list.steps.size() == 1 &&
        node->branches[0].list.steps[0].what == compiled_step::kind::return_values)
      node->lone_return = &node->branches[0].list.steps[0];
    return node;
  }

  // The branches an `if` may choose: after each `then` up to the next `elseif` or `else` (or
  // the body's end), and after an `else` up to the body's end.
  bool ReadBranches(compiled_if& node, int levels_left) {
    const auto& dividers = node.dividers;
    for (size_t i = 0; i < dividers.size(); ++i) {
      const int32_t code = dividers[i].code;
      if (code != kThen && code != kElse) continue;
      const char* to = node.body_end;
      if (code == kThen)
        for (size_t j = i + 1; j < dividers.size(); ++j)
          if (dividers[j].code == kElseIf || dividers[j].code == kElse) {
            to = dividers[j].start;
            break;
          }
      compiled_if::branch b{dividers[i].after, to, false, {}};
      b.blank = trim(std::string_view(b.from, b.to - b.from)).empty();
      if (!b.blank && !ReadList(b.from, b.to, nullptr, levels_left, b.list)) return false;
      node.branches.push_back(std::move(b));
    }
    return true;
  }

  static int depth_of(const compiled_if& node) {
    int depth = 0;
    for (const compiled_if::branch& b : node.branches)
      if (!b.blank) depth = std::max(depth, 1 + b.list.depth);
    return depth;
  }
};

}  // namespace

std::unique_ptr<compiled_body> CompileBody(const char* body, const char* end_position,
                                           const char* text_end, text_index* index) {
  auto compiled = std::make_unique<compiled_body>();
  body_reader reader{index};
  if (!reader.ReadList(body, text_end, end_position, body_reader::kMostNestedBlocks,
                       compiled->list))
    return nullptr;
  return compiled;
}

// ---- running ----

class body_runner {
 public:
  explicit body_runner(CScript& engine) : e_(engine) {}

  // The body, as the walk runs the body's text (its closing `end` aside: the call closes
  // the call block whatever the body did).
  int Run(const compiled_body& body) { return RunText(body.list); }

 private:
  // A text of its own, as RunText runs one: nested once more. The caller made sure that the
  // nesting bound and the stack allow it.
  int RunText(const compiled_list& list) {
    assert(e_.nesting_ > 0);
    ++e_.nesting_;
    struct nesting_guard {
      int& depth;
      ~nesting_guard() { --depth; }
    } guard{e_.nesting_};
#ifdef SETLET_STEP_BUDGET
    if (++e_.steps_ > SETLET_STEP_BUDGET) e_.set_abort();
#endif
    const int result = RunList(list);
    return e_.aborted() ? 0 : result;
  }

  // The statements in turn; a failed one ends the run with 0, as in the walk, and a `return`
  // ends it with 1 (the walk leaves every text up to the function's end).
  int RunList(const compiled_list& list) {
    for (const compiled_step& step : list.steps) {
      if (e_.aborted()) break;
#ifdef SETLET_STEP_BUDGET
      if (++e_.steps_ > SETLET_STEP_BUDGET) e_.set_abort();
#endif
      switch (step.what) {
        case compiled_step::kind::ordinary: {
          bool control = false;
          if (!e_.RunStatement(step.cut, control)) return 0;
          break;
        }
        case compiled_step::kind::if_block: {
          const compiled_if& node = *step.block;
          // A condition known to be integer arithmetic is computed first: when it is false
          // and the block has no other branch, opening the block, binding the condition and
          // closing it again at its `end` would run nothing and leave nothing behind.
          int64_t number = 0;
          const bool known = PreparedIntegerAssignment(e_, *node.condition, number);
          if (known && number <= 0 && node.OnlyThen()) break;
          // Likewise a true one whose branch only returns locals: the block would be opened,
          // the condition bound and the block closed by the `return`, with nothing run in
          // between and only locals of the blocks below read.
          if (known && number > 0 && node.lone_return &&
              AllLocalsOtherThan(e_, node.lone_return->values, kIfCondition)) {
            if (!AsControlStatement([&] {
                  ReturnFromCall(e_, node.lone_return->values);
                  return 1;
                }))
              return 0;
            return 1;
          }
          bool returned = false;
          if (!AsControlStatement([&] { return RunIf(node, known ? &number : nullptr, returned); }))
            return 0;
          if (returned) return 1;
          // The block's `end`, a statement of its own.
          e_.AsStatement([&] {
            e_.PopBlock();
            return 1;
          });
          break;
        }
        case compiled_step::kind::return_values:
          if (!AsControlStatement([&] {
                ReturnFromCall(e_, step.values);
                return 1;
              }))
            return 0;
          return 1;
      }
    }
    return 1;
  }

  // A control statement as RunStatement runs one; false when it failed before its handler
  // finished (the walk then stops the text).
  template <class Handler>
  bool AsControlStatement(Handler handler) {
    bool failed = true;
    e_.AsStatement([&] {
      const int r = handler();
      failed = false;
      return r;
    });
    return !failed;
  }

  // The `if` handler: opens the block, binds the conditions as it meets the dividers and
  // runs the chosen branch. `condition`: the first condition's integer, when known; null when
  // the condition is not integer arithmetic on locals (PreparedIntegerAssignment said so).
  // `returned`: a `return` closed the block (else the run goes on at the block's `end`).
  int RunIf(const compiled_if& node, const int64_t* condition, bool& returned) {
    // Not held: a `return` in the branch closes the block, whose map then serves the next one.
    local_map* const locals = e_.PushBlock(block_kind::if_block).locals.get();
    auto condition_true = [&] {
      const value_ref* condition = locals->find(kIfCondition);
      return condition && *condition && (*condition)->to_i8() > 0;
    };
    if (condition) {
      e_.AssignLocalInteger(kIfCondition, *condition);
    } else {
      RunLocalValueAssignment(e_, kIfCondition, *node.condition);  // not integer arithmetic
    }
    const char* chosen = nullptr;
    const char* from = nullptr;
    const char* to = nullptr;
    for (const compiled_if::divider& d : node.dividers) {
      if (d.code == kThen) {
        if (!chosen && condition_true()) chosen = d.after;
        continue;
      }
      if (d.code == kElseIf && !chosen) {
        if (d.condition) RunLocalAssignment(e_, kIfCondition, *d.condition);
        continue;
      }
      // An `elseif` after the chosen branch, or an `else`: the branch ends here.
      from = chosen ? chosen : d.after;
      to = chosen ? d.start : node.body_end;
      break;
    }
    if (!from && chosen) {
      from = chosen;
      to = node.body_end;
    }
    if (from) {
      const compiled_if::branch* branch = node.BranchAt(from, to);
      assert(branch);
      if (branch && !branch->blank) RunText(branch->list);
    }
    // Past the branch the innermost block is still the `if`'s, unless a `return` closed it.
    returned = e_.blocks().empty() || e_.blocks().back().kind != block_kind::if_block;
    return 1;
  }

  CScript& e_;
};

int CScript::RunCompiledBody(const compiled_body& body) {
  const char* position = current_position_;  // a `return` moves it; the walk would restore it
  body_runner runner(*this);
  const int result = runner.Run(body);
  current_position_ = position;
  return result;
}

}  // namespace os
