// Texts evaluated as values: as the statement "local T=text" would give T, through the member
// paths, the calls and the expression of the text, and the same for texts prepared once.
#include "engine/operands.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/calls.h"
#include "engine/cscript.h"
#include "engine/expressions.h"
#include "engine/member_paths.h"
#include "engine/inline_vector.h"
#include "engine/lexer.h"
#include "engine/text_memo.h"

namespace os {

// ---- expression plans ----
//
// The right side of an assignment is read in three passes: its member paths are resolved
// into temporaries (ResolveMemberPathsInText), its calls are made and replaced by the names
// of their results' temporaries (RewriteCalls), and the resulting text is evaluated. The
// names are new every time, so no template could serve that text. An expression whose member
// paths are plain dotted names and whose calls are calls of plain words is therefore cut once
// into those sites and the text around them. Evaluating it resolves the paths and makes the
// calls in the same order as the passes do, and when every path resolved and every call gave
// one result, evaluates the shape (the text with a slot in each site's place, read once into
// a template) with the holders in the slots. Otherwise it builds the text the passes would
// have built, binding the paths' temporaries under the numbers they took, and evaluates that.

struct plan_site {
  bool member = false;             // a member path, or else a call
  size_t begin = 0;                // the path, or the called word
  size_t open = 0;                 // a call's '('
  size_t end = 0;                  // past the path (with its trailing blanks) or the call's ')'
  std::string word;                // the called word
  std::vector<std::string> args;   // its argument text split at the top-level commas
  prepared_list prepared_args;     // ... each prepared
  mutable function_memo function;  // what the word last named
};

struct expression_plan {
  // "local T=text" would run as that one assignment and nothing else.
  bool one_assignment = false;
  bool usable = false;
  bool plain = false;  // no path and no call: the passes would leave the text as it is
  std::vector<plan_site> sites;
  std::string shape;
  // The value to read once the sites are done: the text itself when plain, else the shape.
  std::shared_ptr<const prepared_value> value;
};

namespace {

bool is_call_boundary(std::string_view text, size_t at) {
  return at >= text.size() || is_operator_char(text[at]) || is_blank(text[at]);
}

// The member paths, cut as ResolveMemberPathsInText cuts operands; false when the text has a
// path the plan does not take (a method call on a path, a path with blanks inside).
bool find_member_sites(std::string_view text, std::vector<plan_site>& sites) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = LiteralEnd(text, i);
      continue;
    }
    if (IsMemberPathBoundary(c)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != '"' && !IsMemberPathBoundary(text[j])) ++j;
    const std::string_view operand = text.substr(i, j - i);
    size_t lead = 0;
    while (lead < operand.size() && is_blank(operand[lead])) ++lead;
    const std::string_view body = trim(operand);
    if (operand.find('.') != std::string_view::npos && !is_digit(body[0])) {
      if (j < text.size() && text[j] == '(') return false;
      for (char d : body)
        if (!is_word_char(d)) return false;
      plan_site site;
      site.member = true;
      site.begin = i + lead;
      site.end = j;
      sites.push_back(std::move(site));
    }
    i = j;
  }
  return true;
}

// The calls, found as RewriteCalls finds them; false when the text has a call the plan does
// not take (a method or a chain, a call run into other text) or a list at the top level.
bool find_call_sites(std::string_view text, std::vector<plan_site>& sites) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = LiteralEnd(text, i);
      continue;
    }
    if (c == ',') return false;  // a list: its pieces go to several names
    if (!is_word_char(c)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && is_word_char(text[j])) ++j;
    if (j >= text.size() || text[j] != '(') {
      i = j;
      continue;
    }
    const std::string_view word = text.substr(i, j - i);
    const size_t close = MatchingParen(text, j, false);
    if (close == std::string_view::npos || word.find('.') != std::string_view::npos ||
        (i > 0 && !is_call_boundary(text, i - 1)) || !is_call_boundary(text, close + 1))
      return false;
    plan_site site;
    site.begin = i;
    site.open = j;
    site.end = close + 1;
    site.word = std::string(word);
    site.args = SplitTopLevel(text.substr(j + 1, close - j - 1), ",", true);
    for (const std::string& arg : site.args) site.prepared_args.push_back(PrepareAssignment(arg));
    sites.push_back(std::move(site));
    i = close + 1;
  }
  return true;
}

// Whether "local T=text" would run as one assignment of `text` to T and nothing else: no
// separator to cut it, no host call to take it elsewhere, no '=' that would make it a call
// statement or a chain, no table constructor (which binds the names as it builds).
bool evaluates_as_one_assignment(std::string_view text) {
  if (text.empty() || text.front() == '=') return false;
  if (text.find_first_of(";\r\n{") != std::string_view::npos) return false;
  if (contains_nocase(text, "js.")) return false;
  return !FindAssignment(text);
}

expression_plan make_expression_plan(std::string_view text) {
  expression_plan plan;
  plan.one_assignment = evaluates_as_one_assignment(text);
  if (IsStringLiteral(text)) {
    plan.usable = plan.plain = true;
    plan.value = PrepareValue(text);
    return plan;
  }
  if (text.find_first_of("[{") != std::string_view::npos ||
      text.find(kCallSlot) != std::string_view::npos)
    return plan;
  std::vector<plan_site> members, calls;
  if (!find_member_sites(text, members) || !find_call_sites(text, calls)) return plan;
  for (const plan_site& call : calls)
    for (const plan_site& member : members)
      if (member.begin > call.open && member.begin < call.end) return plan;
  if (members.size() + calls.size() > kMaxCallSlots) return plan;
  std::vector<plan_site> sites = std::move(members);
  sites.insert(sites.end(), calls.begin(), calls.end());
  std::sort(sites.begin(), sites.end(),
            [](const plan_site& a, const plan_site& b) { return a.begin < b.begin; });
  size_t at = 0;
  for (size_t k = 0; k < sites.size(); ++k) {
    plan.shape.append(text.substr(at, sites[k].begin - at));
    plan.shape += kCallSlot;
    plan.shape += static_cast<char>('a' + k);
    at = sites[k].end;
  }
  plan.shape.append(text.substr(at));
  plan.usable = true;
  plan.plain = sites.empty();
  plan.sites = std::move(sites);
  plan.value = PrepareValue(plan.plain ? text : std::string_view(plan.shape));
  return plan;
}

// The one holder a call's replacement names: the temporary holding its result.
value_ref single_result(CScript& e, const std::optional<std::string>& replacement) {
  if (!replacement || replacement->find(',') != std::string::npos ||
      replacement->find("__priv") == std::string::npos)
    return value_ref();
  bool found = false;
  value_ref holder = e.Lookup(replacement->c_str(), found);
  if (!found) return value_ref();
  return holder ? holder : new_value();
}

// Runs the sites of `plan` over `text` and evaluates it; nil when the run was aborted.
value_ref evaluate_planned(CScript& e, std::string_view text, const expression_plan& plan,
                           assign_mode mode) {
  const size_t count = plan.sites.size();
  assert(count <= kMaxCallSlots);
  // What each site gave. Most expressions have a site or two: their state stays in place.
  struct site_outcome {
    int32_t number = 0;  // a resolved path's temporary
    word_call call;
  };
  inline_vector<value_ref, 4> slots(count);
  inline_vector<site_outcome, 4> outcome(count);
  bool all_slots = true;
  for (size_t k = 0; k < count; ++k) {  // the paths first, as their pass does
    const plan_site& site = plan.sites[k];
    if (!site.member) continue;
    slots[k] = ResolveMemberPath(e, trim(text.substr(site.begin, site.end - site.begin)));
    if (slots[k])
      outcome[k].number = e.ReserveTempNumber();
    else
      all_slots = false;
  }
  if (e.aborted()) return value_ref();
  for (size_t k = 0; k < count; ++k) {
    const plan_site& site = plan.sites[k];
    if (site.member) continue;
    const std::string_view args = text.substr(site.open + 1, site.end - site.open - 2);
    word_call& call = outcome[k].call;
    call_word(e, site.word, args, &site.args, &site.prepared_args, call, &site.function);
    if (e.aborted()) return value_ref();
    if (!all_slots) continue;
    // A script function's values are taken as they are; their temporaries are bound only if
    // the text has to be built after all.
    if (!call.script)
      slots[k] = single_result(e, call.replacement);
    else if (call.returned.values.size() == 1)
      slots[k] = call.returned.values[0] ? call.returned.values[0] : new_value();
    all_slots = static_cast<bool>(slots[k]);
  }
  if (all_slots)
    if (value_ref value = PreparedShapeValue(e, *plan.value, slots.data(), count)) return value;
  // The text the passes would have made.
  std::string rewritten;
  size_t at = 0;
  for (size_t k = 0; k < count; ++k) {
    const plan_site& site = plan.sites[k];
    rewritten.append(text.substr(at, site.begin - at));
    if (site.member && slots[k])
      rewritten += e.BindTempNumbered(outcome[k].number, slots[k], mode);
    else if (outcome[k].call.script)
      rewritten += returned_text(e, outcome[k].call.returned);
    else if (!site.member && outcome[k].call.replacement)
      rewritten += *outcome[k].call.replacement;
    else
      rewritten.append(text.substr(site.begin, site.end - site.begin));
    at = site.end;
  }
  rewritten.append(text.substr(at));
  return ExpressionValue(e, rewritten);
}

value_ref evaluate_operands(CScript& e, std::string_view text, const expression_plan* plan,
                            assign_mode mode) {
  if (plan && plan->usable) {
    if (plan->plain) return PreparedValue(e, *plan->value);
    return evaluate_planned(e, text, *plan, mode);
  }
  std::string resolved(text);
  if (resolved.find_first_of(".[") != std::string::npos && !IsStringLiteral(resolved))
    resolved = ResolveMemberPathsInText(e, resolved, mode);
  const std::string rewritten = RewriteCalls(e, resolved, 1);
  if (e.aborted()) return value_ref();
  return ExpressionValue(e, rewritten);
}

}  // namespace

// Plans and splits by expression or list text, for texts short enough to be ones that come
// again.
struct operand_memo {
  text_memo<expression_plan> expression_plans;
  text_memo<std::shared_ptr<const std::vector<std::string>>> lists;
};

void memo_deleter::operator()(operand_memo* memo) const {
  delete memo;
}

operand_memo& engine_caches::operands() {
  if (!operands_) operands_.reset(new operand_memo());
  return *operands_;
}

namespace {

bool plans_taken(CScript& e, std::string_view text) {
  return e.caches().on() && memo_keeps(text);
}

const expression_plan* cached_expression_plan(CScript& e, std::string_view text) {
  if (!plans_taken(e, text)) return nullptr;
  return e.caches().operands().expression_plans.find_or_make(
      text, [&] { return make_expression_plan(text); });
}

}  // namespace

std::shared_ptr<const std::vector<std::string>> SplitList(CScript& e, std::string_view text) {
  auto split = [&] {
    return std::make_shared<const std::vector<std::string>>(SplitTopLevel(text, ",", true));
  };
  if (!plans_taken(e, text)) return split();
  return e.caches().operands().lists.find_or_share(text, split);
}

value_ref EvaluateOperands(CScript& e, std::string_view text, assign_mode mode) {
  return evaluate_operands(e, text, cached_expression_plan(e, text), mode);
}

std::optional<value_ref> EvaluateAsAssignment(CScript& e, std::string_view text,
                                              bool skip_temp_name) {
  if (!e.caches().on()) return std::nullopt;
  // The statement would lose its trailing blanks, as every statement does.
  std::string_view right = text;
  while (!right.empty() && is_blank(right.back())) right.remove_suffix(1);
  const expression_plan* plan = right.empty() ? nullptr : cached_expression_plan(e, right);
  if (!(plan ? plan->one_assignment : evaluates_as_one_assignment(text))) return std::nullopt;
  if (skip_temp_name) e.SkipTempName();
  if (e.aborted()) return value_ref();
  value_ref result;
  e.AsStatement([&] {
    result = evaluate_operands(e, right, plan, assign_mode::local);
    return e.aborted() ? 0 : 1;
  });
  return result;
}

// ---- prepared texts ----

std::shared_ptr<const prepared_assignment> PrepareAssignment(std::string_view text) {
  auto p = std::make_shared<prepared_assignment>();
  p->text = std::string(text);
  std::string_view right = p->text;
  while (!right.empty() && is_blank(right.back())) right.remove_suffix(1);
  p->right = right;
  // The plan the memo would give: a short text has one.
  if (!right.empty() && memo_keeps(right))
    p->plan = std::make_shared<const expression_plan>(make_expression_plan(right));
  p->one_assignment = p->plan ? p->plan->one_assignment : evaluates_as_one_assignment(p->text);
  p->name = ScanName(p->text.c_str());
  p->number = classify_number_text(p->text.c_str());
  return p;
}

std::optional<value_ref> EvaluateAsAssignment(CScript& e, const prepared_assignment& p,
                                              bool skip_temp_name) {
  if (!e.caches().on() || !p.one_assignment) return std::nullopt;
  if (skip_temp_name) e.SkipTempName();
  if (e.aborted()) return value_ref();
  value_ref result;
  e.AsStatement([&] {
    result = evaluate_operands(e, p.right, p.plan.get(), assign_mode::local);
    return e.aborted() ? 0 : 1;
  });
  return result;
}

value_ref EvaluateText(CScript& e, const prepared_assignment& p) {
  if (p.name.variable) {
    bool found = false;
    value_ref& holder = e.Lookup(p.name, p.text.c_str(), found);
    if (found) return holder ? holder : new_value();
  }
  if (p.number == number_form::string)
    if (std::optional<value_ref> result = EvaluateAsAssignment(e, p, true))
      return *result ? *result : new_value();
  // A number, or a text that is more than one assignment: nothing has run yet.
  return EvaluateText(e, std::string_view(p.text));
}

bool PreparedIntegerAssignment(CScript& e, const prepared_assignment& p, int64_t& number) {
  return e.caches().on() && p.one_assignment && p.plan && p.plan->usable && p.plan->plain &&
         !e.aborted() && PreparedInteger(e, *p.plan->value, number);
}

bool AllLocalsOtherThan(CScript& e, const prepared_list& texts, const hashed_name& other) {
  for (const auto& text : texts) {
    const scanned_name& name = text->name;
    if (!name.variable || nocase_equal{}(name.key.text, other.text) || !e.LookupLocal(name))
      return false;
  }
  return true;
}

int RunLocalAssignment(CScript& e, const hashed_name& name, const prepared_assignment& p) {
  // Integer arithmetic on locals, the commonest condition and argument.
  if (int64_t number = 0; PreparedIntegerAssignment(e, p, number)) {
    e.AssignLocalInteger(name, number);
    return 1;
  }
  return RunLocalValueAssignment(e, name, p);
}

int RunLocalValueAssignment(CScript& e, const hashed_name& name, const prepared_assignment& p) {
  if (std::optional<value_ref> value = EvaluateAsAssignment(e, p, false)) {
    if (!*value) return 0;
    e.AssignLocal(name, *value);
    return 1;
  }
  return RunLocalAssignment(e, name, std::string_view(p.text));  // nothing has run yet
}

// ---- texts as they come ----

value_ref EvaluateText(CScript& engine, std::string_view input) {
  const std::string text(input);
  bool found = false;
  value_ref& holder = engine.Lookup(text.c_str(), found);
  if (found) {
    value_ref shared = holder;
    if (!shared) return new_value();
    return shared;
  }
  switch (classify_number_text(text.c_str())) {
    case number_form::integer: {
      value_ref v = new_value();
      v->set_i8(parse_i8(text.c_str()));
      return v;
    }
    case number_form::decimal: {
      value_ref v = new_value();
      v->set_double(parse_double(text.c_str()));
      return v;
    }
    default:
      break;
  }
  // The temporary "local T=text" would bind keeps its number in the sequence.
  if (std::optional<value_ref> result = EvaluateAsAssignment(engine, text, true))
    return *result ? *result : new_value();
  const std::string temp = engine.NewTempName();
  const std::string statement = "local " + temp + "=" + text;
  local_map_ref target = engine.blocks().empty() ? local_map_ref() : engine.blocks().back().locals;
  engine.ExecText(statement.c_str());
  // The fresh name can only be where the statement bound it: no need to search every block.
  value_ref result;
  if (target) {
    if (const value_ref* bound = target->find(temp)) result = *bound;
  } else {
    bool bound = false;
    result = engine.Lookup(temp.c_str(), bound);
  }
  // The caller takes the holder; no text names the temporary, so it goes now.
  engine.DropTemp(temp, target);
  return result ? result : new_value();
}

int RunLocalAssignment(CScript& engine, const std::string& name, std::string_view text) {
  if (IsPlainName(name, true)) return RunLocalAssignment(engine, hashed_name(name), text);
  return engine.ExecText(("local " + name + "=" + std::string(text)).c_str());
}

int RunLocalAssignment(CScript& engine, const hashed_name& name, std::string_view text) {
  assert(IsPlainName(name.text, true));
  if (std::optional<value_ref> value = EvaluateAsAssignment(engine, text, false)) {
    if (!*value) return 0;
    engine.AssignLocal(name, *value);
    return 1;
  }
  return engine.ExecText(("local " + std::string(name.text) + "=" + std::string(text)).c_str());
}

}  // namespace os
