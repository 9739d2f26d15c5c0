// js.logic: integer calculation over a text and running script text on a condition.
#pragma once

#include <cstdint>
#include <string_view>

#include "values/host_module.h"

namespace os {

CObjRegsister* make_logic_module();

// The integer calculator of the expression evaluator, which lives in the engine. Modules do
// not reach into the engine, so the program hands the calculator over when it installs the
// modules; until then calc and the conditions compute 0.
using integer_calculator = int64_t (*)(std::string_view text);
void set_integer_calculator(integer_calculator calculator);

}  // namespace os
