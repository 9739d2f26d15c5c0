// Script modules, the module table, block-stack records and stored functions.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/inline_vector.h"
#include "engine/local_map.h"
#include "values/function_record.h"
#include "values/nocase_string.h"
#include "values/variant.h"

namespace os {

// Names to holders, hashed without regard to case. Nothing depends on their order: the dumps
// sort the names they print.
template <class T>
using nocase_map = std::unordered_map<CStringNoCaseA, T, nocase_hash, nocase_equal>;
using var_map = nocase_map<value_ref>;
using var_map_ref = script_shared_ptr<var_map>;
using local_map_ref = script_shared_ptr<local_map>;

// The variables ordered by name without regard to case, as the dumps print them.
std::vector<std::pair<std::string_view, value_ref>> sorted_by_name(const var_map& variables);
std::vector<std::pair<std::string_view, value_ref>> sorted_by_name(
    std::vector<std::pair<std::string_view, value_ref>> variables);

// What opened a block: a control statement or a call. `none` is no block at all (what the
// innermost block of an empty stack is said to be).
enum class block_kind : uint8_t {
  none,
  if_block,
  call,
  for_loop,
  while_loop,
  switch_block,
  foreach_loop,
};

class module;

// What a `return` statement gave back: the values, and the numbers of the temporaries that
// hold them once their names are needed (a caller that takes the values themselves never
// binds them). Most returns give one value: it takes no allocation of its own.
struct returned_values {
  module* owner = nullptr;  // the function's module, which owns the temporaries
  int32_t caller_level = 0;
  inline_vector<value_ref, 2> values;
  inline_vector<int32_t, 2> numbers;
};

struct BlockRecord {
  int32_t stop = 0;
  block_kind kind = block_kind::none;
  const char* return_position = nullptr;
  local_map_ref locals;
  // For a call block: the statement that made the call, which owns the returned values.
  int32_t caller_level = 0;
  // For a call block: where what the function returns goes. The call that opened the block
  // owns the record, and closes the block before it lets go of it.
  returned_values* returned = nullptr;
};

class module {
 public:
  explicit module(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  var_map& variables() { return variables_; }
  nocase_map<function_ref>& functions() { return functions_; }
  nocase_map<std::pair<std::string, std::string>>& accessors() { return accessors_; }
  // Class descriptions open in this module, innermost last.
  std::vector<value_ref>& class_stack() { return class_stack_; }

 private:
  std::string name_;
  var_map variables_;
  nocase_map<function_ref> functions_;
  nocase_map<std::pair<std::string, std::string>> accessors_;
  std::vector<value_ref> class_stack_;
};

using module_holder = script_shared_ptr<module>;

// What a call site's name last resolved to: the entry of the module's function table, which
// holds while the name is resolved from the same module (modules and their entries are never
// removed; a function defined again replaces the record in its entry).
struct function_memo {
  module* resolving = nullptr;  // null: nothing remembered
  const function_ref* entry = nullptr;
  module* owner = nullptr;
};

// Where a name lives: the module that holds it and the name inside that module.
struct resolved_name {
  module* owner = nullptr;
  std::string_view local;  // a part of the name that was resolved
};

class ModuleContext {
 public:
  ModuleContext();

  void BeginModule(const char* file_path, const char* module_name);
  void EndModule();
  resolved_name ResolveModule(const char* name);

  void SetGlobal(const char* name, const value_ref& holder);
  bool GetGlobal(const char* name, value_ref& out);
  value_ref& FindGlobal(const char* name, bool& found);
  bool RemoveGlobal(const char* name);
  // Removes a temporary bound as a global of `owner`: from the class open in it, where globals
  // go while a class is defined, or else from its variables.
  static void DropTemporary(module* owner, const std::string& name);
  bool HasGlobal(const char* name);

  void DefineFunction(const char* name, function_ref record);
  // The record and the module that holds it; a null record when absent.
  std::pair<function_ref, module*> FindFunction(const char* name);
  // The same for a call site that remembers what it found.
  std::pair<function_ref, module*> FindFunction(const char* name, function_memo& memo);

  void SetAccessors(const char* variable, const char* getter, const char* setter);
  // The (getter, setter) pair of a variable of the resolving module, if it has one.
  const std::pair<std::string, std::string>* GetAccessors(const char* variable);

  void PushFunctionContext(const char* module_name);
  // The same for a function whose module is known (it is then not sought by name).
  void PushFunctionContext(module* owner);
  void PopFunctionContext();

  // Accessors are asked for at every store of a global, as if some variable had them (the
  // engine's caches off: engine_caches.h).
  void CheckAccessorsAlways() { accessors_set_ = true; }

  void ClearAllVariables();
  void RemoveVariablesContaining(const char* text);
  void DumpGlobals();

  module* current() { return current_.get(); }
  // The module unqualified names resolve in: the innermost function's module, else the
  // current one.
  module* resolving();
  module* find_module(std::string_view name);
  std::map<CStringNoCaseA, module_holder>& modules() { return modules_; }
  bool is_loaded_file(const char* path) const;
  const script_shared_ptr<CMethodIdMaker>& method_ids() const { return method_ids_; }

 private:
  std::map<CStringNoCaseA, module_holder> modules_;
  bool accessors_set_ = false;  // some variable of some module was ever given accessors
  module_holder current_;
  std::vector<std::pair<value_ref, value_ref>> module_entries_;
  std::map<CStringNoCaseA, bool> loaded_files_;
  // Running functions' modules, innermost last: the module is found when the function starts
  // (modules are never removed), by name again only while no module has that name.
  struct function_context {
    std::string name;
    module* owner = nullptr;
  };
  std::vector<function_context> function_contexts_;
  script_shared_ptr<CMethodIdMaker> method_ids_;
};

}  // namespace os
