// Ordinary statements: host calls, assignments and call statements, each run by the plan its
// text gives (made once per text and remembered, or made afresh).
#include "engine/interpreter.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/calls.h"
#include "engine/cscript.h"
#include "engine/expressions.h"
#include "engine/member_paths.h"
#include "engine/lexer.h"
#include "engine/operands.h"
#include "engine/text_memo.h"
#include "platform/codepage.h"
#include "platform/message_box.h"
#include "values/script_class.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

bool starts_with_js(std::string_view text) {
  return text.size() >= 3 && equals_nocase(text.substr(0, 3), "js.");
}

}  // namespace

namespace {

// ---- host calls ----

struct host_call_outcome {
  size_t consumed = 0;  // characters of the expression read
  value_ref result;     // the call's value
  std::vector<value_ref> extra;
  bool drop_rest = false;  // an unknown member: the rest of the text is dropped
};

// Splits a host call's argument text at top-level commas outside strings and braces.
std::vector<std::string> split_host_arguments(std::string_view inside) {
  std::vector<std::string> out;
  int depth = 0, braces = 0;
  size_t start = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    if (c == '"') {
      i = LiteralEnd(inside, i) - 1;
      continue;
    }
    if (c == '{')
      ++braces;
    else if (c == '}')
      --braces;
    else if (braces <= 0 && c == '(')
      ++depth;
    else if (braces <= 0 && c == ')')
      --depth;
    else if (c == ',' && depth == 0 && braces <= 0) {
      out.emplace_back(trim(inside.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.emplace_back(trim(inside.substr(start)));
  return out;
}

// Evaluates the host expression js.<module>.<member>[(...)] at the start of `text`.
host_call_outcome evaluate_host_expression(CScript& e, std::string_view text, size_t extra_count) {
  host_call_outcome out;
  out.result = new_value();
  size_t module_end = text.find('.', 3);
  if (module_end == std::string_view::npos) {
    out.consumed = text.size();
    return out;
  }
  const std::string module_name(text.substr(3, module_end - 3));
  size_t member_end = module_end + 1;
  while (member_end < text.size() && !is_host_boundary(text[member_end])) ++member_end;
  const std::string member(trim(text.substr(module_end + 1, member_end - module_end - 1)));
  const bool has_args = member_end < text.size() && text[member_end] == '(';
  size_t close = has_args ? MatchingParen(text, member_end, true) : std::string_view::npos;
  out.consumed =
      has_args ? (close == std::string_view::npos ? text.size() : close + 1) : member_end;
  if (member.empty()) return out;
  CObjRegsister* host = e.FindHostModule(module_name.c_str());
  if (!host) return out;
  const int32_t id = host->GetMethodId(member.c_str());
  if (id == kAbortMethodId) {
    e.set_abort();
    return out;
  }
  if (id == kNoMethod) {
    out.drop_rest = true;
    return out;
  }
  if (id < 0) return out;
  out.extra.resize(extra_count);
  if (has_args) {
    std::string_view inside = close == std::string_view::npos
                                  ? text.substr(member_end + 1)
                                  : text.substr(member_end + 1, close - member_end - 1);
    std::vector<value_ref> args;
    for (const std::string& piece : split_host_arguments(inside)) {
      value_ref v;
      if (piece.empty()) {
        v = new_value();
        v->set_raw_text("");
      } else {
        v = EvaluateText(e, piece);
      }
      args.push_back(v ? v : new_value());
      if (e.aborted()) return out;
    }
    const int argc = static_cast<int>(args.size());
    if (extra_count > 0)
      host->InvokeEx(id, args.data(), argc, out.result, out.extra.data(),
                     static_cast<int>(extra_count));
    else
      host->Invoke(id, args.data(), argc, out.result);
  } else if (extra_count > 0) {
    host->GetPropertyEx(id, out.result, out.extra.data(), static_cast<int>(extra_count));
  } else {
    host->GetProperty(id, out.result);
  }
  for (value_ref& x : out.extra)
    if (!x) x = new_value();
  return out;
}

int assignment_or_call(CScript& e, std::string_view statement);

int host_call_path(CScript& e, std::string_view statement) {
  size_t start = 0;
  while (start < statement.size() && is_blank(statement[start])) ++start;
  std::string_view stmt = statement.substr(start);
  std::optional<size_t> eq;
  for (size_t i = 0; i < stmt.size(); ++i) {
    if (stmt[i] == '=') {
      eq = i;
      break;
    }
    if (is_operator_char(stmt[i]) || stmt[i] == '"') break;
  }
  std::string_view left = eq ? stmt.substr(0, *eq) : std::string_view();
  std::string_view right = eq ? stmt.substr(*eq + 1) : stmt;
  if (IsStringLiteral(right)) return assignment_or_call(e, statement);

  std::vector<std::string> names = eq ? SplitTopLevel(left, ",", true) : std::vector<std::string>();
  std::vector<std::string> extra_names;
  std::string rebuilt;
  assign_mode mode = assign_mode::search;
  if (eq) {
    if (starts_with_js(trim(right)) && !names.empty()) {
      std::string first = names[0];
      const char* cursor = first.c_str();
      if (KeywordAt(cursor, first.c_str() + first.size()) == kLocal) {
        first = std::string(trim(cursor));
        rebuilt = "local ";
        mode = assign_mode::local;
      }
      rebuilt += first + "=";
      extra_names.assign(names.begin() + 1, names.end());
    } else {
      rebuilt = std::string(left) + "=";
    }
  }

  bool called = false;
  size_t i = 0;
  while (i < right.size()) {
    const char c = right[i];
    if (c == '"') {
      size_t end = LiteralEnd(right, i);
      rebuilt.append(right.substr(i, end - i));
      i = end;
      continue;
    }
    if (is_host_boundary(c)) {
      rebuilt += c;
      ++i;
      continue;
    }
    size_t operand = i;
    while (operand < right.size() && is_blank(right[operand])) ++operand;
    size_t operand_end = operand;
    while (operand_end < right.size() && !is_host_boundary(right[operand_end]) &&
           right[operand_end] != '"')
      ++operand_end;
    if (operand_end - operand >= 4 && starts_with_js(right.substr(operand))) {
      rebuilt.append(right.substr(i, operand - i));
      const size_t wanted = called ? 0 : extra_names.size();
      host_call_outcome call = evaluate_host_expression(e, right.substr(operand), wanted);
      if (e.aborted()) return 0;
      rebuilt += bind_temp(e, call.result, mode);
      for (size_t k = 0; k < wanted && k < call.extra.size(); ++k)
        e.Assign(extra_names[k].c_str(), call.extra[k], mode);
      called = true;
      if (call.drop_rest) break;
      i = operand + call.consumed;
      continue;
    }
    rebuilt.append(right.substr(i, operand_end - i));
    i = operand_end;
  }
  if (!called) return assignment_or_call(e, statement);
  if (trim(rebuilt).empty()) return 1;
  return assignment_or_call(e, rebuilt);
}

// ---- assignments and call statements ----

// s = s + "text" or s = s + t, where s holds a text that stays a text whatever is appended
// and no other name shares it: the text grows in place. The result is the one the evaluator
// would give (the same text, still a string), without copying the whole text each time.
bool append_in_place(CScript& e, const std::string& name, std::string_view right) {
  if (!e.caches().on()) return false;
  right = trim(right);
  if (!IsPlainName(name) || right.size() <= name.size() ||
      !equals_nocase(right.substr(0, name.size()), name))
    return false;
  std::string_view rest = trim(right.substr(name.size()));
  if (rest.size() < 2 || rest[0] != '+') return false;
  rest = trim(rest.substr(1));
  const bool literal = IsStringLiteral(rest);
  if (!literal && !IsPlainName(rest)) return false;
  if (e.modules().GetAccessors(name.c_str())) return false;  // a setter must see the store
  // A store while a class is being defined makes a member of the class, not of the variable.
  if (e.caches().class_opened)
    if (module* m = e.modules().resolving(); m && !m->class_stack().empty()) return false;
  bool found = false;
  value_ref& target = e.Lookup(name.c_str(), found);
  if (!found || !target || !target.unique() || !target->is_string()) return false;
  // A first character that is no digit, sign, blank or operator keeps the result a text and
  // the expression off the integer path.
  const char first = *target->text_ptr();
  if (first == '\0' || is_digit(first) || is_blank(first) || is_operator_char(first)) return false;
  if (literal) {
    const std::string more = UnquoteLiteral(rest, e.tab_escape(), e.line_escape());
    target->append_text(more.data(), more.size());
    return true;
  }
  const value_ref held = target;  // a getter run by the next lookup may change the variables
  bool other_found = false;
  const value_ref other = e.Lookup(std::string(rest).c_str(), other_found);
  if (!other_found || !other || other.same_as(held) || held.use_count() != 2) return false;
  if (const char* text = other->text_ptr()) {
    held->append_text(text, std::strlen(text));
  } else {
    const std::string more = other->to_text();
    held->append_text(more.data(), more.size());
  }
  return true;
}

// One name assigned an expression without a table: its member paths, calls and operators;
// 0 when the run was aborted meanwhile.
int assign_operands(CScript& e, const std::string& name, std::string_view right, assign_mode mode) {
  value_ref value = EvaluateOperands(e, right, mode);
  if (e.aborted()) return 0;
  e.Assign(name.c_str(), value, mode);
  return 1;
}

int assignment_or_call(CScript& e, std::string_view statement) {
  std::optional<size_t> eq = FindAssignment(statement);
  if (!eq) {
    if (IsStringLiteral(statement)) return 1;
    std::string text = ResolveMemberPathsInText(e, statement, assign_mode::search);
    if (text.find('{') != std::string::npos) BuildTables(e, {}, assign_mode::search, text);
    RewriteCalls(e, text, 1);
    return 1;
  }
  // a = b = 1: b = 1 runs now, a = b afterwards.
  std::vector<std::string> deferred;
  size_t left_start = 0;
  size_t at = *eq;
  while (std::optional<size_t> next = FindAssignment(statement.substr(at + 1))) {
    const size_t next_at = at + 1 + *next;
    deferred.emplace_back(statement.substr(left_start, next_at - left_start));
    left_start = at + 1;
    at = next_at;
  }
  std::string_view left = statement.substr(left_start, at - left_start);
  std::string_view right = statement.substr(at + 1);
  auto run_deferred = [&](int result) {
    for (auto it = deferred.rbegin(); it != deferred.rend(); ++it) e.ExecText(it->c_str());
    return result;
  };

  std::vector<std::string> names = SplitTopLevel(left, ",", true);
  assign_mode mode = assign_mode::search;
  if (!names.empty()) {
    const char* cursor = names[0].c_str();
    if (KeywordAt(cursor, names[0].c_str() + names[0].size()) == kLocal) {
      names[0] = std::string(trim(cursor));
      mode = assign_mode::local;
      if (names[0].empty()) names.erase(names.begin());
    }
  }
  if (names.empty()) return 0;

  if (names.size() >= 2) {
    std::vector<std::string> parts = SplitTopLevel(right, ",", true);
    if (parts.size() == names.size()) {
      // Plain variables on the right are all looked up before any name is rebound, so
      // a, b = b, a swaps.
      std::vector<value_ref> direct(parts.size());
      std::vector<bool> is_direct(parts.size(), false);
      std::string collected;
      for (size_t k = 0; k < parts.size(); ++k) {
        bool found = false;
        value_ref& holder = e.Lookup(parts[k].c_str(), found);
        if (found) {
          direct[k] = holder;
          is_direct[k] = true;
        } else {
          collected +=
              (mode == assign_mode::local ? "local " : "") + names[k] + "=" + parts[k] + ";";
        }
      }
      for (size_t k = 0; k < parts.size(); ++k)
        if (is_direct[k]) e.Assign(names[k].c_str(), direct[k], mode);
      int result = collected.empty() ? 1 : e.ExecText(collected.c_str());
      return run_deferred(result);
    }
  }

  if (names.size() == 1 && mode == assign_mode::search && deferred.empty() &&
      append_in_place(e, names[0], right))
    return 1;
  if (names.size() == 1 && !names[0].empty() && names[0] != "_" &&
      right.find('{') == std::string_view::npos) {
    if (!assign_operands(e, names[0], right, mode)) return 0;
    return run_deferred(1);
  }
  std::string rhs(right);
  if (rhs.find_first_of("{.[") != std::string::npos && !IsStringLiteral(rhs)) {
    rhs = ResolveMemberPathsInText(e, rhs, mode);
    if (rhs.find('{') != std::string::npos && BuildTables(e, names, mode, rhs))
      return run_deferred(1);
  }
  std::string rewritten = RewriteCalls(e, rhs, names.size());
  if (e.aborted()) return 0;
  if (names.size() == 1) {
    AssignExpression(e, names[0], rewritten, mode);
  } else {
    std::vector<std::string> parts = SplitTopLevel(rewritten, ",", true);
    for (size_t k = 0; k < names.size(); ++k)
      AssignExpression(e, names[k], k < parts.size() ? parts[k] : std::string(), mode);
  }
  return run_deferred(1);
}

void warn_class_object_copy() {
  // The engine's one message of its own: a class object stored into a table member is
  // copied as a plain table.
  static const char kText[] =
      "啊呕，掉坑里了，不能把类对象给object的属性；如果要这样做请修改下面的代码！！！！，"
      "接下来等待崩溃吧！";
  constexpr uint32_t kIconError = 0x10;
  platform::message_box(platform::utf8_to_ansi(kText), "runtime error!",
                        platform::kMbOk | kIconError);
}

}  // namespace

namespace {

// What an ordinary statement's text says about how it runs, found once per text: whether it
// takes the host-call path, and for the commonest statement, one name assigned an expression
// with no call, member path or table in it, the name, the mode and where the expression is.
struct statement_plan {
  bool host = false;
  bool simple = false;
  bool operands = false;  // one name assigned an expression with member paths or calls
  std::string name;
  assign_mode mode = assign_mode::search;
  size_t right = 0;
  // A lone call, f(...) or object.method(...), whose arguments name no member path or table:
  // the word and where its argument text is.
  bool lone_call = false;
  std::string word;
  size_t args_begin = 0, args_end = 0;
};

// Whether `args` has a '.', '[' or '{' outside its string literals: a member path or table
// that the member pass would resolve before the call.
bool names_members(std::string_view args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == '"') {
      i = LiteralEnd(args, i) - 1;
      continue;
    }
    if (args[i] == '.' || args[i] == '[' || args[i] == '{') return true;
  }
  return false;
}

// A statement that is one call and nothing else: WORD(ARGS), WORD a plain name or
// name.method.
bool plan_lone_call(std::string_view statement, statement_plan& plan) {
  const std::string_view text = trim(statement);
  size_t j = 0;
  while (j < text.size() && is_word_char(text[j])) ++j;
  if (j == 0 || j >= text.size() || text[j] != '(' || text[0] == '.') return false;
  const std::string_view word = text.substr(0, j);
  const size_t dot = word.find('.');
  if (dot != std::string_view::npos &&
      (dot == 0 || dot + 1 == word.size() || word.find('.', dot + 1) != std::string_view::npos))
    return false;
  const size_t close = MatchingParen(text, j, false);
  if (close != text.size() - 1) return false;
  if (names_members(text.substr(j + 1, close - j - 1))) return false;
  const size_t offset = static_cast<size_t>(text.data() - statement.data());
  plan.lone_call = true;
  plan.word = std::string(word);
  plan.args_begin = offset + j + 1;
  plan.args_end = offset + close;
  return true;
}

// Whether RewriteCalls would find a call in the text: a word followed directly by '('.
bool has_call(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      i = LiteralEnd(text, i);
      continue;
    }
    if (!is_word_char(text[i])) {
      ++i;
      continue;
    }
    while (i < text.size() && is_word_char(text[i])) ++i;
    if (i < text.size() && text[i] == '(') return true;
  }
  return false;
}

statement_plan make_plan(std::string_view statement) {
  statement_plan plan;
  plan.host = contains_nocase(statement, "js.");
  if (plan.host) return plan;
  std::optional<size_t> eq = FindAssignment(statement);
  if (!eq) {
    if (!IsStringLiteral(statement)) plan_lone_call(statement, plan);
    return plan;
  }
  if (FindAssignment(statement.substr(*eq + 1))) return plan;
  std::vector<std::string> names = SplitTopLevel(statement.substr(0, *eq), ",", true);
  if (names.size() != 1) return plan;
  const char* cursor = names[0].c_str();
  if (KeywordAt(cursor, names[0].c_str() + names[0].size()) == kLocal) {
    names[0] = std::string(trim(cursor));
    plan.mode = assign_mode::local;
    if (names[0].empty()) return plan;
  }
  std::string_view right = statement.substr(*eq + 1);
  const bool literal = IsStringLiteral(right);
  if (!literal && (right.find_first_of("{.[") != std::string_view::npos || has_call(right))) {
    // Member paths or calls, but no table: the operands' passes, then the assignment.
    if (right.find('{') != std::string_view::npos || names[0].empty() || names[0] == "_")
      return plan;
    plan.operands = true;
  } else {
    plan.simple = true;
  }
  plan.name = std::move(names[0]);
  plan.right = *eq + 1;
  return plan;
}

}  // namespace

// Statement plans by statement text, for texts short enough to be ones that come again.
struct plan_memo {
  text_memo<statement_plan> plans;
};

void memo_deleter::operator()(plan_memo* memo) const {
  delete memo;
}

plan_memo& engine_caches::plans() {
  if (!plans_) plans_.reset(new plan_memo());
  return *plans_;
}

namespace {

// The plan of an ordinary statement: the remembered one, or one made now into `fresh` (with
// the caches off, for a text no memo keeps, once the memo is full). Every statement runs by
// its plan; the memo only saves making it again.
const statement_plan& plan_of(CScript& e, std::string_view statement,
                              std::optional<statement_plan>& fresh) {
  if (e.caches().on() && memo_keeps(statement))
    if (const statement_plan* kept =
            e.caches().plans().plans.find_or_make(statement, [&] { return make_plan(statement); }))
      return *kept;
  return fresh.emplace(make_plan(statement));
}

}  // namespace

int run_ordinary_statement(CScript& engine, std::string_view statement) {
  std::optional<statement_plan> fresh;
  const statement_plan& plan = plan_of(engine, statement, fresh);
  if (plan.host) return host_call_path(engine, statement);
  if (plan.simple) {
    // One name assigned an expression with no member path, call or table: the expression
    // alone, without the passes that would find nothing.
    const std::string_view right = statement.substr(plan.right);
    if (plan.mode == assign_mode::search && append_in_place(engine, plan.name, right)) return 1;
    if (engine.aborted()) return 0;
    AssignExpression(engine, plan.name, right, plan.mode);
    return 1;
  }
  if (plan.operands) {
    // One name assigned an expression with member paths or calls, no table.
    const std::string_view right = statement.substr(plan.right);
    if (plan.mode == assign_mode::search && append_in_place(engine, plan.name, right)) return 1;
    return assign_operands(engine, plan.name, right, plan.mode);
  }
  if (plan.lone_call) {
    // A call alone: its results are not bound, since no text reads them.
    const std::string_view args =
        statement.substr(plan.args_begin, plan.args_end - plan.args_begin);
    if (plan.word.find('.') != std::string::npos)
      call_method(engine, plan.word, args, 1, false);
    else {
      word_call ignored;
      call_word(engine, plan.word, args, nullptr, nullptr, ignored);
    }
    return 1;
  }
  // Chains, several names, tables and calls with member paths in their arguments.
  return assignment_or_call(engine, statement);
}

bool assign_member_path(CScript& engine, const char* path, const value_ref& holder) {
  value_ref target = ResolveMemberPath(engine, path);
  if (!target) return false;
  const int64_t type = class_type_of(holder.get());
  if (type != kPlainTable) warn_class_object_copy();
  if (!holder)
    target->clear();
  else
    target->copy_from(*holder);
  return true;
}

}  // namespace os
