// js.debug: variables by name, type names, debugger output, a message box, sleep, abort.
#pragma once

#include "values/host_module.h"

namespace os {

CObjRegsister* make_debug_module();

}  // namespace os
