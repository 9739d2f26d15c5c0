// js.json: see modules/json.cpp.
#pragma once

#include "values/host_module.h"

namespace os {

CObjRegsister* make_json_module();

}  // namespace os
