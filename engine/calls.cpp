// Calling script code: script functions, script-class methods and constructors, built-in
// classes, and the call pass that replaces the calls in a text by what they gave. Arguments
// are evaluated as texts (operands.h), each bound to its parameter as a local.
#include "engine/calls.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cscript.h"
#include "engine/expressions.h"
#include "engine/lexer.h"
#include "engine/operands.h"
#include "values/class_registry.h"
#include "values/script_class.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

uint64_t engine_address(CScript& e) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<IScript*>(&e)));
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

// What stands in a calling text for a call of a plain word; nullopt when the word cannot be
// called (the call stays as written).
std::optional<std::string> call_plain_word(CScript& e, const std::string& word,
                                           std::string_view args_text) {
  word_call made;
  call_word(e, word, args_text, nullptr, nullptr, made);
  return made.script ? returned_text(e, made.returned) : made.replacement;
}

}  // namespace

std::string bind_temp(CScript& e, const value_ref& value, assign_mode mode) {
  return e.BindTemp(value ? value : new_value(), mode);
}

// What stands in a calling text for what the call returned: the names of the temporaries
// that hold the values, or 0 when it returned nothing.
std::string returned_text(CScript& e, const returned_values& returned) {
  return returned.values.empty() ? std::string("0") : e.BindReturned(returned);
}

// Fills `made`, which is fresh. `split_args` is the argument text already split at its
// top-level commas, when it is, `prepared` those pieces prepared, and `memo` the site's
// memory of the function the word names.
void call_word(CScript& e, const std::string& word, std::string_view args_text,
               const std::vector<std::string>* split_args, const prepared_list* prepared,
               word_call& made, function_memo* memo) {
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

// `keep_result` false: a call statement, whose results nobody reads; their temporaries'
// numbers are taken all the same.
std::optional<std::string> call_method(CScript& e, const std::string& word,
                                       std::string_view args_text, size_t name_count,
                                       bool keep_result) {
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
    size_t close = MatchingParen(text, j, false);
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
