// js.script: running script text and files, calling functions by name, engine facts,
// variable accessors and the string-escape switches.
#pragma once

#include "values/host_module.h"

namespace os {

CObjRegsister* make_script_module();

}  // namespace os
