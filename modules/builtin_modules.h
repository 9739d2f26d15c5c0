// The js.<module> names the program's engines know, and how each module is made. The
// program hands this table to every engine it builds (CScript::AddModules); the engine
// itself names no module.
#pragma once

#include <span>

#include "values/host_module.h"

namespace os {

// Every built-in module, one row per js.<module> name.
std::span<const module_entry> builtin_modules();

}  // namespace os
