// js.logic: integer calculation over a text and running script text on a condition.
#pragma once

#include "values/host_module.h"

namespace os {

CObjRegsister* make_logic_module();

}  // namespace os
