// Base class of every js.<module>: nine virtual operations reached by method id.
#pragma once

#include <cstdint>
#include <span>

#include "values/method_impl.h"
#include "values/variant.h"

namespace os {

class IScript;

class CObjRegsister {
 public:
  virtual ~CObjRegsister() = default;
  // Called once right after creation, before the module is registered.
  virtual bool Init() { return true; }
  // Every module names its own methods; names compare without case.
  virtual int32_t GetMethodId(const char* name);
  virtual int GetPropertyEx(int32_t id, value_ref& result, value_ref* extra, int extra_count);
  virtual int GetProperty(int32_t id, value_ref& result);
  virtual int InvokeTextEx(int32_t id, const char* const* args, int argc, value_ref& result,
                           value_ref* extra, int extra_count);
  virtual int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result);
  virtual int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                       int extra_count);
  virtual int Invoke(int32_t id, value_ref* args, int argc, value_ref& result);

  IScript* engine() const { return engine_; }
  void set_engine(IScript* engine) { engine_ = engine; }

 private:
  IScript* engine_ = nullptr;
};

using module_ref = script_shared_ptr<CObjRegsister>;

// One row of a module's method table: a name scripts call and the id it stands for (two
// names may share an id).
struct method_name {
  const char* name;
  int32_t id;
};

// The id of `name` in a method table, names compared without case; kNoMethod when absent.
int32_t find_method_id(std::span<const method_name> table, const char* name);

// A host callback that creates modules the engine does not know by name. Returns nonzero
// and stores the new module in `out` when it made one.
using module_factory = int (*)(const char* name, CObjRegsister** out);

// One row of a table of modules the program knows by name: the engine creates the module
// with `create` the first time a script names it (names compare without case).
struct module_entry {
  const char* name;
  CObjRegsister* (*create)();
};

// `create` for a module class with a default constructor.
template <class Module>
CObjRegsister* make_module() {
  return new Module();
}

}  // namespace os
