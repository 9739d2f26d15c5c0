// Built-in classes scripts construct by name (cfile, thread, struct, ...).
#pragma once

#include "values/variant.h"

namespace os {

// Whether the name (compared without case) is a built-in class.
bool is_builtin_class_name(const char* name);

// Makes an instance of a built-in class from the call's arguments into `result`.
// False when the class cannot be made.
bool construct_builtin_class(const char* name, value_ref* args, int argc, value_ref& result);

}  // namespace os
