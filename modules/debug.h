// js.debug: see modules/debug.cpp.
#pragma once

#include "values/host_module.h"

namespace os {

CObjRegsister* make_debug_module();

}  // namespace os
