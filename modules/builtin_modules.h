// The js.<module> names the engine knows by itself, and how each module is made.
#pragma once

#include "values/host_module.h"

namespace os {

// A new module object for a built-in module name (compared without case), or null.
CObjRegsister* create_builtin_module(const char* name);

}  // namespace os
