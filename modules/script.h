// js.script: see modules/script.cpp.
#pragma once

#include "values/host_module.h"

namespace os {

CObjRegsister* make_script_module();

}  // namespace os
