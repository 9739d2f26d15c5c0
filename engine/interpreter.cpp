// Ordinary statements: assignments, calls and host calls, and the calling of script
// functions, methods and classes.
#include "engine/interpreter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cscript.h"
#include "engine/expressions.h"
#include "engine/inline_vector.h"
#include "engine/lexer.h"
#include "engine/text_memo.h"
#include "platform/codepage.h"
#include "platform/message_box.h"
#include "values/class_registry.h"
#include "values/script_class.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {
struct expression_plan;
}  // namespace

struct prepared_assignment {
  std::string text;        // as given
  std::string_view right;  // without its trailing blanks, as the statement would read it
  bool one_assignment = false;
  std::shared_ptr<const expression_plan> plan;
  // EvaluateText's first tries: the text as a name, as a number.
  scanned_name name;
  number_form number = number_form::string;
};

namespace {

uint64_t engine_address(CScript& e) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<IScript*>(&e)));
}

bool starts_with_js(std::string_view text) {
  return text.size() >= 3 && equals_nocase(text.substr(0, 3), "js.");
}

// Index of the ')' matching the '(' at text[open], skipping string literals (and braces when
// asked); npos when it does not close.
size_t matching_paren(std::string_view text, size_t open, bool skip_braces) {
  int depth = 0, braces = 0;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      i = LiteralEnd(text, i) - 1;
      continue;
    }
    if (skip_braces && c == '{')
      ++braces;
    else if (skip_braces && c == '}')
      --braces;
    else if (braces <= 0 && c == '(')
      ++depth;
    else if (braces <= 0 && c == ')' && --depth == 0)
      return i;
  }
  return std::string_view::npos;
}

std::string bind_temp(CScript& e, const value_ref& value, assign_mode mode) {
  return e.BindTemp(value ? value : new_value(), mode);
}

std::vector<value_ref> evaluate_arguments(CScript& e, std::string_view text) {
  std::vector<value_ref> values;
  const auto pieces = SplitList(e, text);  // held: evaluating may start the memo afresh
  for (const std::string& piece : *pieces) values.push_back(EvaluateText(e, piece));
  return values;
}

// ---- calling script code ----

// Runs a function body as a call: pushes the call block, lets `bind` fill the parameters,
// runs the body in the function's module and clears away whatever the body left open.
// What the function returns goes into `returned` (no values when it returns nothing).
// The function runs in `owner`, or, when no module is known, in the module named
// `module_name` (sought whenever a name is resolved, should it appear meanwhile).
template <class Bind>
void run_call(CScript& e, const function_ref& record, module* owner, const char* module_name,
              returned_values& returned, Bind bind) {
  assert(returned.values.empty());
  if (e.StopIfCallsTooDeep()) return;
  const size_t depth = e.blocks().size();
  BlockRecord& block = e.PushBlock(block_kind::call);
  block.return_position = record->end_position();
  block.caller_level = e.statement_level();
  block.returned = &returned;  // the block is closed before this returns
  bind();
  if (owner)
    e.modules().PushFunctionContext(owner);
  else
    e.modules().PushFunctionContext(module_name);
  e.RunBody(record);
  e.modules().PopFunctionContext();
  while (e.blocks().size() > depth) e.PopBlock();
}

// The returned values as holders: the first into `result`, the rest into `extra`.
void deliver_results(const returned_values& returned, value_ref& result, value_ref* extra,
                     int extra_count) {
  for (size_t i = 0; i < returned.values.size(); ++i) {
    if (i == 0)
      result = returned.values[i];
    else if (static_cast<int>(i) <= extra_count && extra)
      extra[i - 1] = returned.values[i];
  }
}

void bind_argument_text(CScript& e, const std::string& name, const std::string& argument) {
  bool found = false;
  value_ref& holder = e.Lookup(argument.c_str(), found);
  if (found) {
    value_ref shared = holder;
    e.Assign(name.c_str(), shared, assign_mode::local);
  } else {
    RunLocalAssignment(e, name, argument);
  }
}

std::string extra_argument_name(size_t position) {
  return "_script_arg_" + std::to_string(position) + "_";
}

// bind_argument_text for an argument text prepared once; `key` is the name hashed, when the
// name is a parameter's.
void bind_argument_prepared(CScript& e, const std::string& name, const hashed_name* key,
                            const prepared_assignment& argument) {
  bool found = false;
  value_ref* holder =
      argument.name.variable ? &e.Lookup(argument.name, argument.text.c_str(), found) : nullptr;
  if (found) {
    value_ref shared = *holder;
    e.Assign(name.c_str(), shared, assign_mode::local);
  } else if (IsPlainName(name, true)) {
    RunLocalAssignment(e, key ? *key : hashed_name(name), argument);
  } else {
    RunLocalAssignment(e, name, argument.text);
  }
}

// `prepared`, when given, holds the argument texts prepared, one for each.
void call_with_argument_texts(CScript& e, const function_ref& record, module* owner,
                              const std::vector<std::string>& args, const prepared_list* prepared,
                              returned_values& returned) {
  assert(!prepared || prepared->size() == args.size());
  run_call(e, record, owner, nullptr, returned, [&] {
    const auto& params = record->parameters();
    for (size_t i = 0; i < args.size(); ++i) {
      const bool parameter = i < params.size();
      const std::string& name = parameter ? params[i] : extra_argument_name(i);
      if (prepared)
        bind_argument_prepared(e, name, parameter ? &record->parameter_keys()[i] : nullptr,
                               *(*prepared)[i]);
      else
        bind_argument_text(e, name, args[i]);
    }
  });
}

// What stands in a calling text for what the call returned: the names of the temporaries
// that hold the values, or 0 when it returned nothing.
std::string returned_text(CScript& e, const returned_values& returned) {
  return returned.values.empty() ? std::string("0") : e.BindReturned(returned);
}

// Makes an instance of a class description and runs its __init__ with the arguments.
value_ref instantiate(CScript& e, const value_ref& description, std::string_view args_text,
                      bool require_init) {
  value_ref instance;
  make_instance(description, engine_address(e), instance);
  const int32_t init = instance->object_ptr()->GetMethodId("__init__");
  if (init <= 0) return require_init ? value_ref() : instance;
  std::vector<value_ref> args = evaluate_arguments(e, args_text);
  value_ref ignored = new_value();
  e.InvokeMethod(instance, init, args.data(), static_cast<int>(args.size()), ignored, nullptr, 0);
  return instance;
}

std::optional<std::string> construct_builtin(CScript& e, const std::string& word,
                                             std::string_view args_text) {
  IClassFactory* factory = e.GetClassFactory();
  const bool builtin = is_builtin_class_name(word.c_str());
  if (!builtin && !(factory && factory->HasClass(word.c_str()))) return std::nullopt;
  std::vector<value_ref> args = evaluate_arguments(e, args_text);
  value_ref made;
  bool ok = builtin ? construct_builtin_class(word.c_str(), args.data(),
                                              static_cast<int>(args.size()), made)
                    : false;
  if (!ok && factory && factory->CreateInstance(word.c_str(), made) && made && made->is_object()) {
    value_ref type = new_value();
    type->set_i8(kBuiltinInstance);
    made->object_ptr()->AddNamed("__class_type__", type);
    value_ref name = new_value();
    name->set_text(word.c_str());
    made->object_ptr()->AddNamed("__classname__", name);
    ok = true;
  }
  if (!ok || !made) return std::string("0");
  return bind_temp(e, made, assign_mode::global);
}

// A call of a word that names no script function: a class description's instance or a
// built-in class's, bound to a temporary; nullopt when the word is no class either.
std::optional<std::string> construct_word(CScript& e, const std::string& word,
                                          std::string_view args_text) {
  bool found = false;
  value_ref holder = e.Lookup(word.c_str(), found);
  if (found && as_classinfo(holder.get())) {
    value_ref instance = instantiate(e, holder, args_text, true);
    if (!instance) return std::nullopt;
    return bind_temp(e, instance, assign_mode::global);
  }
  return construct_builtin(e, word, args_text);
}

// What a call of a plain word gave: a script function's returned values (their temporaries
// not bound yet), or the text the call pass puts in the call's place.
struct word_call {
  bool script = false;
  returned_values returned;
  std::optional<std::string> replacement;
};

// Fills `made`, which is fresh. `split_args` is the argument text already split at its
// top-level commas, when it is, `prepared` those pieces prepared, and `memo` the site's
// memory of the function the word names.
void call_word(CScript& e, const std::string& word, std::string_view args_text,
               const std::vector<std::string>* split_args, const prepared_list* prepared,
               word_call& made, function_memo* memo = nullptr) {
  auto [record, owner] =
      memo ? e.modules().FindFunction(word.c_str(), *memo) : e.modules().FindFunction(word.c_str());
  if (record) {
    made.script = true;
    if (split_args)
      call_with_argument_texts(e, record, owner, *split_args, prepared, made.returned);
    else
      call_with_argument_texts(e, record, owner, *SplitList(e, args_text), nullptr, made.returned);
  } else {
    made.replacement = construct_word(e, word, args_text);
  }
}

// What stands in a calling text for a call of a plain word; nullopt when the word cannot be
// called (the call stays as written).
std::optional<std::string> call_plain_word(CScript& e, const std::string& word,
                                           std::string_view args_text) {
  word_call made;
  call_word(e, word, args_text, nullptr, nullptr, made);
  return made.script ? returned_text(e, made.returned) : made.replacement;
}

// `keep_result` false: a call statement, whose results nobody reads; their temporaries'
// numbers are taken all the same.
std::optional<std::string> call_method(CScript& e, const std::string& word,
                                       std::string_view args_text, size_t name_count,
                                       bool keep_result = true) {
  auto bind = [&](const value_ref& value) {
    if (keep_result) return bind_temp(e, value, assign_mode::global);
    e.SkipTempName();
    return std::string();
  };
  const size_t dot = word.find('.');
  if (dot == std::string::npos || word.find('.', dot + 1) != std::string::npos) return std::nullopt;
  const std::string object_name(trim(std::string_view(word).substr(0, dot)));
  const std::string method(trim(std::string_view(word).substr(dot + 1)));
  bool found = false;
  value_ref object = e.Lookup(object_name.c_str(), found);
  if (!object) return std::nullopt;
  int32_t id = kNoMethod;
  if (object->is_object())
    id = object->object_ptr()->GetMethodId(method.c_str());
  else if (object->is_stream())
    id = object->stream_ptr()->GetMethodId(method.c_str());
  if (id <= 0) {
    const int64_t type = class_type_of(object.get());
    if (type != kClassInstance && type != kClassDescription) return std::nullopt;
    value_ref inner = object->object_ptr()->LookupNamed(method.c_str());
    if (!as_classinfo(inner.get())) return std::nullopt;
    return bind(instantiate(e, inner, args_text, false));
  }
  std::vector<value_ref> args = evaluate_arguments(e, args_text);
  const int extra_count = name_count > 1 ? static_cast<int>(name_count - 1) : 0;
  std::vector<value_ref> extra(extra_count);
  value_ref result = new_value();
  if (!e.InvokeMethod(object, id, args.data(), static_cast<int>(args.size()), result, extra.data(),
                      extra_count))
    return std::nullopt;
  std::string text = result ? bind(result) : "0";
  for (const value_ref& x : extra) {
    text += ',';
    text += x ? bind(x) : std::string("0");
  }
  return text;
}


}  // namespace

std::string RewriteCalls(CScript& e, std::string_view text, size_t name_count) {
  if (IsStringLiteral(text)) return std::string(text);
  std::string out;
  size_t last_word = std::string::npos;  // where the last word or call result starts in `out`
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      size_t end = LiteralEnd(text, i);
      out.append(text.substr(i, end - i));
      last_word = std::string::npos;
      i = end;
      continue;
    }
    if (!is_word_char(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && is_word_char(text[j])) ++j;
    std::string word(text.substr(i, j - i));
    if (j >= text.size() || text[j] != '(') {
      last_word = out.size();
      out += word;
      i = j;
      continue;
    }
    size_t close = matching_paren(text, j, false);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::string_view args = text.substr(j + 1, close - j - 1);
    if (word[0] == '.' && last_word != std::string::npos) {
      // A chain: the method applies to what the previous call gave.
      word = std::string(trim(std::string_view(out).substr(last_word))) + word;
      out.resize(last_word);
    }
    std::optional<std::string> replacement = word.find('.') == std::string::npos
                                                 ? call_plain_word(e, word, args)
                                                 : call_method(e, word, args, name_count);
    if (e.aborted()) return out;
    last_word = out.size();
    if (replacement) {
      out += *replacement;
    } else {
      out += word;
      out.append(text.substr(j, close + 1 - j));
    }
    i = close + 1;
  }
  return out;
}

namespace {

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
    const size_t close = matching_paren(text, j, false);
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

const expression_plan* cached_expression_plan(CScript& e, std::string_view text);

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
  size_t close = has_args ? matching_paren(text, member_end, true) : std::string_view::npos;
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
  if (first == '\0' || is_digit(first) || is_blank(first) || is_operator_char(first))
    return false;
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
  const size_t close = matching_paren(text, j, false);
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

bool plans_taken(CScript& e, std::string_view text) {
  return e.caches().on() && memo_keeps(text);
}

plan_memo* plans_of(CScript& e) {
  return &e.caches().plans();
}

}  // namespace

// Plans by statement or expression text, for texts short enough to be ones that come again.
struct plan_memo {
  text_memo<statement_plan> plans;
  text_memo<expression_plan> expression_plans;
  text_memo<std::shared_ptr<const std::vector<std::string>>> lists;
};

void memo_deleter::operator()(plan_memo* memo) const {
  delete memo;
}

plan_memo& engine_caches::plans() {
  if (!plans_) plans_.reset(new plan_memo());
  return *plans_;
}

std::shared_ptr<const std::vector<std::string>> SplitList(CScript& e, std::string_view text) {
  auto split = [&] {
    return std::make_shared<const std::vector<std::string>>(SplitTopLevel(text, ",", true));
  };
  if (!plans_taken(e, text)) return split();
  return plans_of(e)->lists.find_or_share(text, split);
}

namespace {

const expression_plan* cached_expression_plan(CScript& e, std::string_view text) {
  if (!plans_taken(e, text)) return nullptr;
  return plans_of(e)->expression_plans.find_or_make(text,
                                                    [&] { return make_expression_plan(text); });
}

// The plan of an ordinary statement: the remembered one, or one made now into `fresh` (with
// the caches off, for a text no memo keeps, once the memo is full). Every statement runs by
// its plan; the memo only saves making it again.
const statement_plan& plan_of(CScript& e, std::string_view statement,
                              std::optional<statement_plan>& fresh) {
  if (plans_taken(e, statement))
    if (const statement_plan* kept =
            plans_of(e)->plans.find_or_make(statement, [&] { return make_plan(statement); }))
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
    const std::string_view args = statement.substr(plan.args_begin, plan.args_end - plan.args_begin);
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

int call_script_function(CScript& engine, const char* name, value_ref* args, int argc,
                         value_ref& result, value_ref* extra, int extra_count) {
  // Named members, not a structured binding: clang before 16 cannot capture those.
  const auto found = engine.modules().FindFunction(name);
  const auto& record = found.first;
  module* const owner = found.second;
  if (!record) return 0;
  returned_values returned;
  run_call(engine, record, owner, nullptr, returned, [&] {
    const auto& params = record->parameters();
    for (int i = 0; i < argc; ++i) {
      if (!args[i]) continue;
      const std::string param = static_cast<size_t>(i) < params.size()
                                    ? params[i]
                                    : extra_argument_name(static_cast<size_t>(i));
      engine.Assign(param.c_str(), args[i], assign_mode::local);
    }
  });
  deliver_results(returned, result, extra, extra_count);
  return 1;
}

int invoke_script_class_method(CScript& engine, const value_ref& object, int32_t id,
                               value_ref* args, int argc, value_ref& result, value_ref* extra,
                               int extra_count, bool& handled) {
  handled = false;
  const int64_t type = class_type_of(object.get());
  function_ref record;
  classinfo* description = nullptr;
  if (type == kClassInstance) {
    script_class* instance = object->object_ptr()->class_instance();
    if (instance) {
      record = instance->FindMethodRecord(id);
      description = instance->description();
    }
  } else if (type == kClassDescription) {
    description = as_classinfo(object.get());
    if (description) record = description->FindMethodRecord(id);
  }
  if (!record || !description) return 0;
  handled = true;
  const std::string& module_name = description->module_name();
  module* const owner = engine.modules().find_module(module_name);
  returned_values returned;
  run_call(engine, record, owner, module_name.c_str(), returned, [&] {
    const auto& params = record->parameters();
    size_t p = 0;
    if (!params.empty() && equals_nocase(params[0], "self") &&
        static_cast<size_t>(argc) < params.size()) {
      engine.Assign(params[0].c_str(), object, assign_mode::local);
      p = 1;
    }
    for (int i = 0; i < argc && p < params.size(); ++i, ++p)
      if (args[i]) engine.Assign(params[p].c_str(), args[i], assign_mode::local);
  });
  deliver_results(returned, result, extra, extra_count);
  return 1;
}

}  // namespace os
