// Everything the engine remembers from one statement to the next only to run faster, and
// every shortcut it takes past the text walk: one list, owned by the engine.
//
// The walk (RunText cutting each statement, the keyword handlers, the call and member-path
// passes, the expression reader) is what a script means. Each row below keeps something the
// walk works out, or skips work whose outcome the walk would not show; it must give what its
// slow function gives, temporaries' names and numbers included. The environment variable
// SETLET_ENGINE_CACHES=off, read when an engine is made, turns every row off (on() is false),
// so that any run can be compared with the plain walk: the script-case suite runs every case
// both ways and compares the whole outputs, and the script fuzzer runs each input both ways.
//
// What the rows rely on, asserted where it is used: a text buffer never changes while
// anything remembers it (memos compare the text they are asked with; an index checks its cuts
// against CutStatement in debug builds); modules and the entries of function tables are never
// removed (a function defined again replaces the record in its entry); an entry of a memo,
// once made, is never removed nor replaced, so what a caller found stays valid across nested
// runs that add to the same memo; a full memo remembers no more; a text naming a temporary
// ("__privN") is never kept.
//
// One row per mechanism: what it is keyed by, who fills it, when it goes, the slow function
// it must give the same as, and the test that compares the two.
//
// templates      expression templates (templates.cpp): an expression read once into its
//                names, constants, operators and evaluation steps.
//                key: the text and the escape flags | fills: cached_template | goes: never
//                equals: ExpressionValue reading the text | proved by: ExpressionTemplates
//                tests, differential suite
// paths          member-path splits (member_paths.cpp).
//                key: the path text | fills: split_of | goes: never
//                equals: split_member_path | proved by: differential suite
// plans          statement plans (interpreter.cpp): host call or not, one name assigned an
//                expression, one call alone. Every ordinary statement runs by its plan; with
//                the row off (or for a text no memo keeps) the plan is made afresh each time.
//                key: the statement text | fills: plan_of | goes: never
//                equals: make_plan of the text | proved by: PlannedStatements test,
//                differential suite
// expression_plans  where the member paths and calls of an expression stand, with each
//                call site's split and prepared arguments and its function_memo
//                (operands.cpp).
//                key: the expression text | fills: cached_expression_plan | goes: never
//                equals: ResolveMemberPathsInText, RewriteCalls and ExpressionValue in turn
//                (the same temporaries' numbers taken) | proved by: differential suite
// lists          a list text split at its top-level commas (operands.cpp).
//                key: the text | fills: SplitList | goes: never
//                equals: SplitTopLevel(text, ",") | proved by: differential suite
// text_index     the block index and statement cuts of one text buffer (text_index.h).
//                key: the buffer, a statement's offset | fills: RunString, RunText, the
//                body memo | goes: with the run or the body memo
//                equals: FindBlockEnd, ForEachDivider, CutStatement walking the text
//                proved by: TextIndex tests, RememberedStatementCuts test (and, in debug
//                builds, every remembered cut checked against CutStatement)
// bodies         a function body's index and its statements read once into a tree
//                (compiled_body.h), run by body_runner.
//                key: the function record (kept by the entry) | fills: RunBody | goes: never
//                equals: RunText over the body | proved by: CompiledBodies tests,
//                differential suite
// prepared texts prepared_assignment and prepared_value: what a text alone decides (one
//                assignment or not, a name, a number, its plan and template), held by a read
//                body or a plan site.
//                fills: CompileBody, make_expression_plan | goes: with their holder
//                equals: EvaluateText, RunLocalAssignment, ExpressionValue of the text
//                proved by: CompiledBodies tests, differential suite
// function_memo  the function-table entry a call site's name resolved to (module_context.h).
//                key: the site and the resolving module | fills: FindFunction | goes: never
//                equals: FindFunction by name (asserted in debug builds)
//                proved by: differential suite
// shortcuts      integer arithmetic on locals without holders (PreparedInteger), a false
//                integer `if` opening no block, a lone `return` without its block, a text
//                evaluated as "local T=text" would be without that statement
//                (EvaluateAsAssignment), `s = s + t` appending in place (append_in_place).
//                equals: the statement run as text | proved by: CompiledBodies tests,
//                differential suite
// skip flags     qualified_local_seen and class_opened here, the module table's accessor
//                flag: a lookup that cannot find anything is not made.
//                fills: Assign, handle_class, SetAccessors
//                goes: never | equals: the full lookup | proved by: differential suite
// spare_locals   emptied locals maps of closed blocks, with their entries' name storage and
//                the integer holders nothing else holds (local_map.h).
//                fills: PopBlock | goes: with the engine | equals: a new map for each
//                block | proved by: differential suite
//
// Kept whatever the switch says, since they are no memo and change nothing a run shows: the
// value allocator's per-thread list of freed blocks (values/script_shared_ptr.h) and the
// values' nil pool, which the language itself empties (ClearTemps).
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/module_context.h"
#include "values/function_record.h"

namespace os {

struct template_memo;  // templates.cpp
struct plan_memo;      // interpreter.cpp
struct operand_memo;   // operands.cpp
struct path_memo;      // member_paths.cpp
struct body_memo;      // cscript.cpp

// Each memo is made on first use and ends with the engine; its type is known only where it
// is filled.
struct memo_deleter {
  void operator()(template_memo* memo) const;
  void operator()(plan_memo* memo) const;
  void operator()(operand_memo* memo) const;
  void operator()(path_memo* memo) const;
  void operator()(body_memo* memo) const;
};

class engine_caches {
 public:
  // Whether SETLET_ENGINE_CACHES leaves the caches on (anything but "off").
  static bool enabled_by_environment();

  explicit engine_caches(bool on)
      : spare_limit(on ? kMaxSpareLocals : 0), qualified_local_seen(!on), on_(on) {}
  engine_caches(const engine_caches&) = delete;
  engine_caches& operator=(const engine_caches&) = delete;

  // False: every row is off and every text is walked as it comes.
  bool on() const { return on_; }

  // The memos of the expression reader and of the statement code.
  template_memo& templates();
  plan_memo& plans();
  operand_memo& operands();
  path_memo& paths();

  // What is remembered about a function's body while the record lives (the entry keeps the
  // record, so an address is never taken for another record's); null when the caches are off
  // or the list is full.
  body_memo* body(const function_ref& record) {
    // Most calls call the function called last (a loop's, a recursion's): no lookup.
    return record.get() == last_record_ ? last_body_ : find_body(record);
  }

  // Emptied locals maps of closed blocks, taken by the blocks opened next: at most
  // spare_limit of them (none with the caches off).
  static constexpr size_t kMaxSpareLocals = 32;
  const size_t spare_limit;
  std::vector<local_map_ref> spare_locals;
  // Some local was given a qualified name ("module:name"): until then a qualified name is
  // sought among the globals only. Set from the start with the caches off.
  bool qualified_local_seen;
  // Some class definition was opened: until then no store can be a class member's, and the
  // append in place does not ask.
  bool class_opened = false;

 private:
  const bool on_;
  std::unique_ptr<template_memo, memo_deleter> templates_;
  std::unique_ptr<plan_memo, memo_deleter> plans_;
  std::unique_ptr<operand_memo, memo_deleter> operands_;
  std::unique_ptr<path_memo, memo_deleter> paths_;
  struct body_entry {
    function_ref record;
    std::unique_ptr<body_memo, memo_deleter> memo;
  };
  body_memo* find_body(const function_ref& record);
  std::unordered_map<const FunctionRecord*, body_entry> bodies_;
  const FunctionRecord* last_record_ = nullptr;  // the record a call asked last
  body_memo* last_body_ = nullptr;
};

}  // namespace os
