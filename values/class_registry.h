// Built-in classes scripts construct by name (cfile, thread, struct, ...).
#pragma once

#include "values/variant.h"

namespace os {

using class_constructor = bool (*)(value_ref* args, int argc, value_ref& result);

// Whether the name (compared without case) is a built-in class.
bool is_builtin_class_name(const char* name);

// Makes an instance of a built-in class from the call's arguments into `result`.
// False when the class cannot be made.
bool construct_builtin_class(const char* name, value_ref* args, int argc, value_ref& result);

// Gives the class of that name its constructor. The names and their order are fixed here; the
// classes themselves live in libraries above this one, which provide them at start-up. False
// for a name that is no built-in class.
bool provide_builtin_class(const char* name, class_constructor construct);

}  // namespace os
