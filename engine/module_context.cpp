/*
 * Keeps the script's modules, each with its variables, functions, accessors and stack of open
 * class descriptions, in one table keyed by name without regard to case. BeginModule and EndModule
 * keep a stack of entered modules whose top is the current module, and the function contexts
 * pushed for running calls decide which module an unqualified name resolves in. Every global and
 * function operation first goes through ResolveModule, which splits "module:name" into an owning
 * module and a local name. While a class is open in that module, globals and functions go to the
 * class rather than to the module's tables.
 */
#include "engine/module_context.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/debug_output.h"
#include "values/script_class.h"
#include "values/varobject.h"

namespace os {

ModuleContext::ModuleContext() : method_ids_(new CMethodIdMaker()) {}

// Entering a module name already in the table reuses that module, so its __FILE__ and __MODULE__
// keep the holders of its first entry. Each call needs a matching EndModule, which pops the entry
// pushed here to restore the enclosing module.
void ModuleContext::BeginModule(const char* file_path, const char* module_name) {
  value_ref path = new_value();
  path->set_raw_text(file_path ? file_path : "");
  value_ref name = new_value();
  name->set_raw_text(module_name ? module_name : "");
  module_entries_.emplace_back(path, name);

  const CStringNoCaseA key(module_name ? module_name : "");
  auto it = modules_.find(key);
  if (it != modules_.end()) {
    current_ = it->second;
  } else {
    module_holder created(new module(key));
    created->variables()["__FILE__"] = path;
    created->variables()["__MODULE__"] = name;
    modules_.emplace(key, created);
    current_ = created;
  }
  loaded_files_[CStringNoCaseA(file_path ? file_path : "")] = true;
}

// The enclosing module is found again by the name in the entry now on top. For example, Begin A,
// Begin B, End leaves A current. When no entry is left, current stays null.
void ModuleContext::EndModule() {
  current_.release();
  if (!module_entries_.empty()) module_entries_.pop_back();
  if (!module_entries_.empty()) {
    auto it = modules_.find(CStringNoCaseA(module_entries_.back().second->to_text()));
    if (it != modules_.end()) current_ = it->second;
  }
}

module* ModuleContext::find_module(std::string_view name) {
  // Most qualified names (a returned value's) name the module running now.
  if (current_ && equals_nocase(current_->name(), name)) return current_.get();
  auto it = modules_.find(CStringNoCaseA(name));
  return it == modules_.end() ? nullptr : it->second.get();
}

// A context pushed before its module existed holds a null owner. It is looked up again on each
// call until a module of that name appears, and is then kept.
module* ModuleContext::resolving() {
  if (function_contexts_.empty()) return current_.get();
  function_context& context = function_contexts_.back();
  if (!context.owner) context.owner = find_module(context.name);
  return context.owner;
}

// Only the first colon splits the name: "m:a:b" gives module "m" and local "a:b". An unknown
// module gives a null owner, which every caller here treats as "not found" or "do nothing".
resolved_name ModuleContext::ResolveModule(const char* name) {
  if (!name) return {};
  const char* colon = std::strchr(name, ':');
  // The local part is the name's tail, so it ends where the name's text ends.
  if (colon) return {find_module(std::string_view(name, colon - name)), colon + 1};
  return {resolving(), name};
}

namespace {

// The innermost class description open in `m`, if any.
varobject* open_class(module* m) {
  if (!m || m->class_stack().empty()) return nullptr;
  const value_ref& top = m->class_stack().back();
  return top ? top->object_ptr() : nullptr;
}

}  // namespace

// When the module is unknown, nothing is stored. In an open class, an existing member is replaced
// and otherwise added.
void ModuleContext::SetGlobal(const char* name, const value_ref& holder) {
  resolved_name r = ResolveModule(name);
  if (!r.owner) return;
  if (varobject* cls = open_class(r.owner)) {
    if (!cls->SetNamed(r.local.data(), holder)) cls->AddNamed(r.local.data(), holder);
    return;
  }
  var_map& vars = r.owner->variables();
  auto it = vars.find(r.local);
  if (it != vars.end())
    it->second = holder;
  else
    vars.emplace(CStringNoCaseA(r.local), holder);
}

// Returns a reference into the class or the variable table, which stays valid for writes only
// while `found` is true. Otherwise it is the shared nil holder.
value_ref& ModuleContext::FindGlobal(const char* name, bool& found) {
  found = false;
  resolved_name r = ResolveModule(name);
  if (!r.owner) return get_nil_ref();
  if (varobject* cls = open_class(r.owner)) {
    if (cls->ExistNamed(r.local.data())) {
      found = true;
      return cls->LookupNamed(r.local.data());
    }
  }
  auto it = r.owner->variables().find(r.local);
  if (it == r.owner->variables().end()) return get_nil_ref();
  found = true;
  return it->second;
}

bool ModuleContext::GetGlobal(const char* name, value_ref& out) {
  bool found = false;
  value_ref& holder = FindGlobal(name, found);
  if (found) out = holder;
  return found;
}

// Only the module's variables are searched here, not a class open in it.
bool ModuleContext::RemoveGlobal(const char* name) {
  resolved_name r = ResolveModule(name);
  if (!r.owner) return false;
  auto it = r.owner->variables().find(r.local);
  if (it == r.owner->variables().end()) return false;
  r.owner->variables().erase(it);
  return true;
}

void ModuleContext::DropTemporary(module* owner, const std::string& name) {
  if (!owner) return;
  if (varobject* cls = open_class(owner); cls && cls->ExistNamed(name.c_str())) {
    cls->RemoveNamed(name.c_str());
    return;
  }
  owner->variables().erase(name);
}

bool ModuleContext::HasGlobal(const char* name) {
  bool found = false;
  FindGlobal(name, found);
  return found;
}

void ModuleContext::DefineFunction(const char* name, function_ref record) {
  resolved_name r = ResolveModule(name);
  if (!r.owner) return;
  if (varobject* cls = open_class(r.owner)) {
    // Inside an open class the function becomes one of its methods.
    if (auto* info = dynamic_cast<classinfo*>(cls)) info->DefineMethod(r.local.data(), record);
    return;
  }
  r.owner->functions()[CStringNoCaseA(r.local)] = std::move(record);
}

std::pair<function_ref, module*> ModuleContext::FindFunction(const char* name) {
  function_memo memo;
  return FindFunction(name, memo);
}

// The memo is checked only against the resolving module, not the name, so each call site keeps its
// own memo. The entry pointer stays valid because unordered_map nodes do not move on rehash and
// entries are never erased. A failed lookup leaves the memo unchanged, so it is tried again next
// time.
std::pair<function_ref, module*> ModuleContext::FindFunction(const char* name,
                                                             function_memo& memo) {
  module* const from = resolving();
  if (memo.resolving && memo.resolving == from) {
#ifndef NDEBUG
    // The entry holds (entries are never removed): it is the one the name resolves to.
    const resolved_name check = ResolveModule(name);
    assert(check.owner == memo.owner &&
           &check.owner->functions().find(check.local)->second == memo.entry);
#endif
    return {*memo.entry, memo.owner};
  }
  resolved_name r = ResolveModule(name);
  if (!r.owner) return {};
  auto it = r.owner->functions().find(r.local);
  if (it == r.owner->functions().end()) return {};
  memo = {from, &it->second, r.owner};
  return {it->second, r.owner};
}

// A getter or setter name without a colon is qualified with the current module: "get" while "m" is
// current is stored as "m:get". A missing side is stored as an empty string.
void ModuleContext::SetAccessors(const char* variable, const char* getter, const char* setter) {
  const bool has_getter = getter && *getter;
  const bool has_setter = setter && *setter;
  if (!variable || (!has_getter && !has_setter)) return;
  resolved_name r = ResolveModule(variable);
  if (!r.owner) return;
  // With no current module, an unqualified name is kept as given.
  auto qualify = [this](const char* function, bool present) -> std::string {
    if (!present) return {};
    if (std::strchr(function, ':') || !current_) return function;
    return current_->name() + ":" + function;
  };
  r.owner->accessors()[CStringNoCaseA(r.local)] = {qualify(getter, has_getter),
                                                   qualify(setter, has_setter)};
  // From here on GetAccessors searches instead of returning null at once.
  accessors_set_ = true;
}

const std::pair<std::string, std::string>* ModuleContext::GetAccessors(const char* variable) {
  // Every read and store of a global asks; most runs never set an accessor.
  if (!accessors_set_) return nullptr;
  resolved_name r = ResolveModule(variable);
  if (!r.owner) return nullptr;
  auto it = r.owner->accessors().find(r.local);
  return it == r.owner->accessors().end() ? nullptr : &it->second;
}

// The name is kept so resolving() can look it up again if no module has it yet.
void ModuleContext::PushFunctionContext(const char* module_name) {
  std::string name = module_name ? module_name : "";
  module* owner = find_module(name);
  function_contexts_.push_back({std::move(name), owner});
}

void ModuleContext::PushFunctionContext(module* owner) {
  assert(owner);
  function_contexts_.emplace_back().owner = owner;  // no name: the module is known
}

void ModuleContext::PopFunctionContext() {
  if (!function_contexts_.empty()) function_contexts_.pop_back();
}

void ModuleContext::ClearAllVariables() {
  for (auto& [name, m] : modules_) m->variables().clear();
}

// Removes, in every module, each variable whose name contains `text` without regard to case. erase
// returns the next iterator, which keeps the loop valid.
void ModuleContext::RemoveVariablesContaining(const char* text) {
  if (!text) return;
  for (auto& [name, m] : modules_) {
    var_map& vars = m->variables();
    for (auto it = vars.begin(); it != vars.end();) {
      if (contains_nocase(it->first, text))
        it = vars.erase(it);
      else
        ++it;
    }
  }
}

bool ModuleContext::is_loaded_file(const char* path) const {
  return loaded_files_.count(CStringNoCaseA(path ? path : "")) > 0;
}

std::vector<std::pair<std::string_view, value_ref>> sorted_by_name(
    std::vector<std::pair<std::string_view, value_ref>> variables) {
  std::sort(variables.begin(), variables.end(),
            [](const auto& a, const auto& b) { return compare_nocase(a.first, b.first) < 0; });
  return variables;
}

std::vector<std::pair<std::string_view, value_ref>> sorted_by_name(const var_map& variables) {
  std::vector<std::pair<std::string_view, value_ref>> out;
  out.reserve(variables.size());
  for (const auto& [name, holder] : variables) out.emplace_back(name, holder);
  return sorted_by_name(std::move(out));
}

// Writes one debug string per module. The first variable follows a "[global]" tag and later ones
// go on new "[script]" lines. Null holders are skipped, so a module with none prints only its
// header.
void ModuleContext::DumpGlobals() {
  for (auto& [name, m] : modules_) {
    std::string text = "[script][dump global var]";
    text += "[" + m->name() + "]";
    bool first = true;
    for (auto& [var, holder] : sorted_by_name(m->variables())) {
      if (!holder) continue;
      text += first ? "[global]" : "\n[script]";
      text += std::string(var) + ":" + holder->to_text();
      first = false;
    }
    text += "\n";
    platform::output_debug_string(text);
  }
}

}  // namespace os
