// Statements that begin with a keyword: control flow, function and class definitions,
// import. Each handler works on the source text and moves the engine's position.
#include "engine/statements.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cscript.h"
#include "engine/expressions.h"
#include "engine/operands.h"
#include "engine/lexer.h"
#include "platform/text.h"
#include "values/script_class.h"

namespace os {
namespace {

// The engine's own locals: the conditions of branches and loops, the values a switch compares.
constexpr hashed_name kForCondition("_script_@for@condition_");
constexpr hashed_name kWhileCondition("_script_@while@condition_");
constexpr hashed_name kSwitchCondition("_script_@switch@condition_");
constexpr hashed_name kCaseValue("_script_@case@_");

// One keyword statement being handled.
struct statement_context {
  CScript& engine;
  const char* begin;   // start of the statement
  const char* cursor;  // just past the keyword
  const char* end;     // the statement's separator (or the text's end)
  const char* text_end() const { return engine.current_end(); }
  std::string_view rest() const { return std::string_view(cursor, end - cursor); }
};

int run(CScript& engine, const std::string& text) {
  return engine.ExecText(text.c_str());
}

// Runs a body or branch where it stands in the running text.
int run_in_place(CScript& engine, std::string_view part) {
  return engine.RunRange(part.data(), part.data() + part.size());
}

// The slot of a local in a block's own map, or null.
template <class Name>
value_ref* local_slot(const local_map_ref& locals, const Name& name) {
  return locals ? locals->find(name) : nullptr;
}

bool slot_true(const value_ref* slot) {
  return slot && *slot && (*slot)->is_true();
}

block_kind innermost_kind(CScript& engine) {
  return engine.blocks().empty() ? block_kind::none : engine.blocks().back().kind;
}

// The block a statement with keyword `code` opens (BlockDepthChange(code) > 0).
block_kind block_opened_by(int32_t code) {
  switch (code) {
    case kIf:
      return block_kind::if_block;
    case kFor:
      return block_kind::for_loop;
    case kWhile:
      return block_kind::while_loop;
    case kSwitch:
      return block_kind::switch_block;
    default:
      assert(code == kForeach);
      return block_kind::foreach_loop;
  }
}

bool is_loop_or_switch(block_kind kind) {
  return kind == block_kind::for_loop || kind == block_kind::while_loop ||
         kind == block_kind::switch_block || kind == block_kind::foreach_loop;
}

// An if or switch without its end cannot run: its block goes and the run of this text fails.
int fail_without_end(CScript& e, const char* text_end) {
  e.PopBlock();
  e.set_current_position(text_end);
  return 0;
}

// ---- end ----

// end
// Closes the innermost block and goes on right after the keyword.
int handle_end(statement_context& s) {
  s.engine.PopBlock();
  s.engine.set_current_position(s.cursor);
  return 1;
}

// ---- if ----

// if(condition) / then / ... [elseif(condition) / then / ...] [else ...] / end
// The condition is true when its integer value is positive; each of then, elseif and else
// begins a statement of its own.
int handle_if(statement_context& s) {
  CScript& e = s.engine;
  const char* text_end = s.text_end();
  auto block = FindBlockEnd(e.current_index(), s.end, text_end);
  if (!block) return fail_without_end(e, text_end);
  local_map_ref locals = e.blocks().back().locals;
  auto assign_condition = [&](std::string_view condition) {
    RunLocalAssignment(e, kIfCondition, condition.empty() ? std::string_view("0") : condition);
  };
  assign_condition(trim(StripParens(s.rest())));

  const char* body_begin = block->body.data();
  const char* body_end = body_begin + block->body.size();
  const char* chosen = nullptr;
  std::string_view branch;
  bool cut = false;
  ForEachDivider(e.current_index(), body_begin, body_end,
                 [&](const char* start, int32_t code, const char* after, const char* stmt_end) {
                   if (code == kThen) {
                     value_ref* condition = local_slot(locals, kIfCondition);
                     if (!chosen && condition && *condition && (*condition)->to_i8() > 0)
                       chosen = after;
                   } else if (code == kElseIf) {
                     if (chosen) {
                       branch = std::string_view(chosen, start - chosen);
                       cut = true;
                       return false;
                     }
                     if (auto inner = BalancedParens(std::string_view(after, stmt_end - after)))
                       assign_condition(*inner);
                   } else if (code == kElse) {
                     branch = chosen ? std::string_view(chosen, start - chosen)
                                     : std::string_view(after, body_end - after);
                     cut = true;
                     return false;
                   }
                   return true;
                 });
  if (!cut && chosen) branch = std::string_view(chosen, body_end - chosen);
  // Let go of the block's map: a `return` in the branch closes the block, and its map then
  // serves the next block.
  locals = local_map_ref();
  if (!trim(branch).empty()) run_in_place(e, branch);

  const block_kind kind = innermost_kind(e);
  if (kind == block_kind::if_block)
    e.set_current_position(block->end_keyword);
  else if (is_loop_or_switch(kind))
    e.set_current_position(s.text_end());
  return 1;
}

// ---- loops ----

int64_t read_step(const std::string& text) {
  int64_t step = 0;
  if (platform::str_to_int64_ex(text, step)) return step;
  // atol of a 32-bit program: the C library's reading, held to the 32-bit range.
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  return std::clamp<long long>(n, INT32_MIN, INT32_MAX);
}

// for(name = init, condition[, step]) ... end
// The step is a literal integer (decimal or 0x), 1 when left out; the variable is a local of
// the loop.
int handle_for(statement_context& s, bool& handled) {
  CScript& e = s.engine;
  std::string_view header = trim(StripParens(s.rest()));
  auto block =
      header.empty() ? std::nullopt : FindBlockEnd(s.engine.current_index(), s.end, s.text_end());
  if (!block) {
    handled = false;
    return 0;
  }
  std::vector<std::string> pieces = SplitTopLevel(header, ",", true);
  std::string init = pieces.size() >= 2 ? pieces[0] : "";
  std::string condition = pieces.size() >= 2 ? pieces[1] : "";
  const int64_t step = read_step(pieces.size() >= 3 ? pieces[2] : "1");
  auto assignment = FindAssignment(init);
  if (init.empty() || condition.empty() || !assignment) {
    e.set_current_position(block->end_keyword);
    return 1;
  }
  const std::string variable(trim(std::string_view(init).substr(0, *assignment)));
  local_map_ref locals = e.blocks().back().locals;
  run(e, "local " + init);
  RunLocalAssignment(e, kForCondition, condition);

  value_ref* condition_slot = local_slot(locals, kForCondition);
  value_ref* variable_slot = local_slot(locals, variable.c_str());
  const std::string_view body = block->body;
  bool returned = false;
  if (slot_true(condition_slot) && variable_slot && *variable_slot) {
    for (;;) {
      if (!run_in_place(e, body)) break;
      if (innermost_kind(e) != block_kind::for_loop) {
        returned = true;
        break;
      }
      if (e.blocks().back().stop) break;
      if (*variable_slot) {
        const uint64_t next =
            static_cast<uint64_t>((*variable_slot)->to_i8()) + static_cast<uint64_t>(step);
        (*variable_slot)->set_i8(static_cast<int64_t>(next));
      }
      RunLocalAssignment(e, kForCondition, condition);
      if (!slot_true(condition_slot)) break;
    }
  }
  if (!returned) e.set_current_position(block->end_keyword);
  return 1;
}

// while(condition) ... end
int handle_while(statement_context& s, bool& handled) {
  CScript& e = s.engine;
  std::string_view condition = trim(StripParens(s.rest()));
  auto block = condition.empty() ? std::nullopt
                                 : FindBlockEnd(s.engine.current_index(), s.end, s.text_end());
  if (!block) {
    handled = false;
    return 0;
  }
  local_map_ref locals = e.blocks().back().locals;
  RunLocalAssignment(e, kWhileCondition, condition);
  value_ref* condition_slot = local_slot(locals, kWhileCondition);
  const std::string_view body = block->body;
  while (slot_true(condition_slot) && run_in_place(e, body) == 1) {
    if (innermost_kind(e) != block_kind::while_loop) return 1;
    if (e.blocks().back().stop) break;
    RunLocalAssignment(e, kWhileCondition, condition);
  }
  e.set_current_position(block->end_keyword);
  return 1;
}

// foreach(value in collection) ... end, foreach(key, value in collection) ... end
// The collection is written without blanks or commas.
int handle_foreach(statement_context& s, bool& handled) {
  CScript& e = s.engine;
  std::string_view header = trim(StripParens(s.rest()));
  auto block =
      header.empty() ? std::nullopt : FindBlockEnd(s.engine.current_index(), s.end, s.text_end());
  std::vector<std::string> tokens;
  if (block) tokens = SplitTopLevel(header, " ,\t", true);
  size_t in = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (equals_nocase(tokens[i], "in")) {
      in = i;
      break;
    }
  }
  if (!block || tokens.size() < 3 || in == 0 || in + 1 >= tokens.size()) {
    handled = false;
    return 0;
  }
  std::string collection_text;
  for (size_t i = in + 1; i < tokens.size(); ++i) collection_text += tokens[i];
  value_ref collection = EvaluateText(e, collection_text);
  const std::string_view body = block->body;
  if (collection->is_object()) {
    const int size = collection->object_ptr()->Size();
    for (int position = 0; position < size; ++position) {
      // The body may replace the collection's value; stop rather than read a dead table.
      if (!collection->is_object()) break;
      auto [key, value] = collection->object_ptr()->PairAt(position);
      if (in == 1) {
        e.Assign(tokens[0].c_str(), value, assign_mode::local);
      } else {
        e.Assign(tokens[0].c_str(), key, assign_mode::local);
        e.Assign(tokens[1].c_str(), value, assign_mode::local);
      }
      if (!run_in_place(e, body)) break;
      if (innermost_kind(e) != block_kind::foreach_loop) return 1;
      if (e.blocks().back().stop) break;
    }
  }
  e.set_current_position(block->end_keyword);
  return 1;
}

// ---- switch ----

// switch(value) / case a, b: ... / case ...: ... / end
// A case line runs to its line end, its label up to the last ':'; no falling through.
int handle_switch(statement_context& s) {
  CScript& e = s.engine;
  const char* text_end = s.text_end();
  auto block = FindBlockEnd(e.current_index(), s.end, text_end);
  if (!block) return fail_without_end(e, text_end);
  local_map_ref locals = e.blocks().back().locals;
  std::string_view value = trim(StripParens(s.rest()));
  std::string setup = "local " + std::string(kSwitchCondition.text) + "=";
  setup += value.empty() ? std::string_view("0") : value;
  setup += ";local " + std::string(kCaseValue.text) + "=0;";
  run(e, setup);

  const char* body_begin = block->body.data();
  const char* body_end = body_begin + block->body.size();
  const char* match = nullptr;
  std::string_view branch;
  bool cut = false;
  ForEachDivider(e.current_index(), body_begin, body_end,
                 [&](const char* start, int32_t code, const char* after, const char*) {
                   if (code != kCase) return true;
                   if (match) {
                     branch = std::string_view(match, start - match);
                     cut = true;
                     return false;
                   }
                   const char* line_end = after;
                   while (line_end < body_end && *line_end != '\r' && *line_end != '\n') ++line_end;
                   std::string_view line(after, line_end - after);
                   size_t colon = line.rfind(':');
                   if (colon != std::string_view::npos) {
                     std::string_view label = trim(line.substr(0, colon));
                     const char* branch_start = after + colon + 1;
                     if (label == "...") {
                       branch = std::string_view(branch_start, body_end - branch_start);
                       cut = true;
                       return false;
                     }
                     for (const std::string& piece : SplitTopLevel(label, ",", true)) {
                       RunLocalAssignment(e, kCaseValue, piece);
                       value_ref* case_value = local_slot(locals, kCaseValue);
                       value_ref* switch_value = local_slot(locals, kSwitchCondition);
                       if (case_value && switch_value && *case_value && *switch_value &&
                           (*case_value)->equals(**switch_value)) {
                         match = branch_start;
                         break;
                       }
                     }
                   }
                   return true;
                 });
  if (!cut && match) branch = std::string_view(match, body_end - match);
  if (!trim(branch).empty()) run_in_place(e, branch);

  const block_kind kind = innermost_kind(e);
  if (kind == block_kind::for_loop || kind == block_kind::while_loop ||
      kind == block_kind::foreach_loop)
    e.set_current_position(s.text_end());
  else if (kind == block_kind::switch_block)
    e.set_current_position(block->end_keyword);
  return 1;
}

// ---- break, continue, return, goto ----

// break, continue
// Leave blocks outwards up to the innermost loop (or switch, for break).
int handle_break_or_continue(statement_context& s, bool is_break, bool& handled) {
  auto& blocks = s.engine.blocks();
  while (!blocks.empty()) {
    const block_kind kind = blocks.back().kind;
    const bool target = kind == block_kind::for_loop || kind == block_kind::while_loop ||
                        kind == block_kind::foreach_loop ||
                        (is_break && kind == block_kind::switch_block);
    if (target) {
      if (is_break) blocks.back().stop = 1;
      s.engine.set_current_position(s.text_end());
      return 1;
    }
    s.engine.PopBlock();
  }
  handled = false;
  return 0;
}

// return [value, ...]
// Only inside a function call.
int handle_return(statement_context& s, bool& handled) {
  CScript& e = s.engine;
  if (e.blocks().empty() || !e.blocks().back().return_position) {
    handled = false;
    return 0;
  }
  const auto pieces = SplitList(e, s.rest());  // held: evaluating may start the memo afresh
  ReturnFromCall(e, *pieces);
  return 1;
}

// goto label
// Jumps to the first @label@ of the running text (without regard to case).
int handle_goto(statement_context& s, bool& handled) {
  std::string_view rest = s.rest();
  std::string_view label = trim(rest);
  if (rest.empty() || !is_blank(rest.front()) || label.empty()) {
    handled = false;
    return 0;
  }
  std::string pattern(1, '@');
  pattern.append(label).push_back('@');
  const char* text = s.engine.current_text();
  std::string_view whole(text, s.engine.current_end() - text);
  for (size_t i = 0; i + pattern.size() <= whole.size(); ++i) {
    if (whole[i] == '@' && equals_nocase(whole.substr(i, pattern.size()), pattern)) {
      s.engine.set_current_position(text + i);
      return 1;
    }
  }
  handled = false;
  return 0;
}

// ---- definitions ----

// func name(parameter, ...) ... end
int handle_func(statement_context& s, bool& handled) {
  std::string_view rest = s.rest();
  size_t open = rest.find('(');
  std::string name(trim(rest.substr(0, open)));
  std::vector<std::string> parameters;
  if (open != std::string_view::npos) {
    size_t close = rest.rfind(')');
    std::string_view inside = (close != std::string_view::npos && close > open)
                                  ? rest.substr(open + 1, close - open - 1)
                                  : rest.substr(open + 1);
    parameters = SplitTopLevel(trim(inside), ",", true);
  }
  auto block = FindBlockEnd(s.engine.current_index(), s.end, s.text_end());
  if (!block) {
    handled = false;
    return 0;
  }
  const char* body = block->body.data();
  const char* after_end = block->end_keyword + 3;
  auto record = std::make_shared<FunctionRecord>(std::string(body, after_end - body),
                                                 block->end_keyword - body, parameters);
  s.engine.modules().DefineFunction(name.c_str(), record);
  s.engine.set_current_position(after_end);
  return 1;
}

// class name(base, ...)
// Until endclass, globals and functions of the module go into the class.
int handle_class(statement_context& s, bool& handled) {
  CScript& e = s.engine;
  std::string_view rest = s.rest();
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  size_t open = rest.find('(');
  std::string name(trim(rest.substr(0, open)));
  std::string_view base =
      open == std::string_view::npos ? std::string_view() : trim(StripParens(rest.substr(open)));
  module* owner = e.modules().resolving();
  if (name.empty() || !owner) {
    handled = false;
    return 0;
  }
  auto* parents = new varobject();
  for (const std::string& part : SplitTopLevel(base, ",", true)) {
    bool found = false;
    value_ref holder = e.Lookup(part.c_str(), found);
    if (found && holder) parents->AddNamed(part.c_str(), holder);
  }
  value_ref description = new_value();
  description->set_object(new classinfo(name, parents, owner->name(), e.modules().method_ids()));
  // With a class already open, the new one lands inside it.
  e.modules().SetGlobal(name.c_str(), description);
  owner->class_stack().push_back(description);
  e.caches().class_opened = true;
  e.set_current_position(s.end);
  return 1;
}

// endclass
int handle_endclass(statement_context& s) {
  if (module* owner = s.engine.modules().resolving()) {
    if (!owner->class_stack().empty()) owner->class_stack().pop_back();
  }
  s.engine.set_current_position(s.end);
  return 1;
}

// import("path") or import("path" : name)
int handle_import(statement_context& s) {
  CScript& e = s.engine;
  std::string_view argument = trim(StripParens(s.rest()));
  if (!argument.empty()) {
    std::vector<std::string> pieces = SplitKeepSeparators(argument, ":");
    auto path_of = [&](const std::string& piece) {
      return std::string(trim(UnquoteLiteral(trim(piece), e.tab_escape(), e.line_escape())));
    };
    if (pieces.size() == 1) {
      e.ImportModuleFile(path_of(pieces[0]).c_str(), "");
    } else if (pieces.size() == 3 && pieces[1] == ":") {
      e.ImportModuleFile(path_of(pieces[0]).c_str(), std::string(trim(pieces[2])).c_str());
    }
  }
  e.set_current_position(s.end);
  return 1;
}

}  // namespace

namespace {

const std::string& text_of(const std::string& piece) {
  return piece;
}
const prepared_assignment& text_of(const std::shared_ptr<const prepared_assignment>& piece) {
  return *piece;
}

template <class Values>
void return_from_call(CScript& e, const Values& values) {
  assert(!e.blocks().empty() && e.blocks().back().return_position);
  BlockRecord* call = nullptr;
  for (auto it = e.blocks().rbegin(); it != e.blocks().rend(); ++it)
    if (it->kind == block_kind::call) {
      call = &*it;  // stays put: blocks come and go only above it meanwhile
      break;
    }
  // The values go straight into the record the call holds (a call returns once).
  returned_values own;
  returned_values& returned = call && call->returned ? *call->returned : own;
  assert(returned.values.empty());
  returned.owner = e.modules().resolving();
  // The values belong to the statement that made the call: they go when it ends.
  returned.caller_level = call ? call->caller_level : e.statement_level();
  for (const auto& piece : values) {
    returned.values.push_back(EvaluateText(e, text_of(piece)));
    // The temporary that holds the value, should the caller need its name, takes its number
    // now, in the order the values are made.
    returned.numbers.push_back(e.ReserveTempNumber());
  }
  e.set_current_position(e.blocks().back().return_position);
  while (!e.blocks().empty() && e.blocks().back().kind != block_kind::call) e.PopBlock();
  assert(e.blocks().empty() || &e.blocks().back() == call);
}

}  // namespace

void ReturnFromCall(CScript& e, const std::vector<std::string>& values) {
  return_from_call(e, values);
}

void ReturnFromCall(CScript& e, const prepared_list& values) {
  return_from_call(e, values);
}

bool IsKeywordStatement(int32_t code) {
  switch (code) {
    case kImport:
    case kIf:
    case kFunc:
    case kEnd:
    case kReturn:
    case kFor:
    case kBreak:
    case kContinue:
    case kWhile:
    case kSwitch:
    case kForeach:
    case kGoto:
    case kClass:
    case kEndClass:
      return true;
    default:
      return false;
  }
}

int run_keyword_statement(CScript& engine, int32_t code, const char* begin, const char* cursor,
                          const char* end, bool& handled) {
  handled = true;
  statement_context s{engine, begin, cursor, end};
  // Block-opening statements get their block before their handler runs.
  if (BlockDepthChange(code) > 0) engine.PushBlock(block_opened_by(code));
  switch (code) {
    case kEnd:
      return handle_end(s);
    case kIf:
      return handle_if(s);
    case kFor:
      return handle_for(s, handled);
    case kWhile:
      return handle_while(s, handled);
    case kForeach:
      return handle_foreach(s, handled);
    case kSwitch:
      return handle_switch(s);
    case kBreak:
      return handle_break_or_continue(s, true, handled);
    case kContinue:
      return handle_break_or_continue(s, false, handled);
    case kReturn:
      return handle_return(s, handled);
    case kGoto:
      return handle_goto(s, handled);
    case kFunc:
      return handle_func(s, handled);
    case kClass:
      return handle_class(s, handled);
    case kEndClass:
      return handle_endclass(s);
    case kImport:
      return handle_import(s);
    default:
      handled = false;
      return 0;
  }
}

}  // namespace os
