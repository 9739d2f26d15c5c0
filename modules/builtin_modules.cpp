#include "modules/builtin_modules.h"

#include "values/nocase_string.h"

namespace os {
namespace {

using module_creator = CObjRegsister* (*)();

struct builtin_module {
  const char* name;
  module_creator create;
};

// One row per host module; modules join the table as they are written.
const builtin_module kBuiltinModules[] = {
    {nullptr, nullptr},
};

}  // namespace

CObjRegsister* create_builtin_module(const char* name) {
  if (!name) return nullptr;
  for (const builtin_module& m : kBuiltinModules)
    if (m.name && equals_nocase(name, m.name)) return m.create();
  return nullptr;
}

}  // namespace os
