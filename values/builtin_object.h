// Helpers shared by the built-in classes scripts construct by name.
#pragma once

#include "values/varobject.h"

namespace os {

// Adds the entries every built-in class instance carries: __class_type__ 4 and __classname__.
void mark_builtin(varobject& object, const char* class_name);

// Puts a new object into `result` as an object value; true, for a constructor's return.
bool hand_out(varobject* object, value_ref& result);

// The own entry of a built-in object, skipping any lookup the class adds on top.
value_ref& own_entry(varobject& object, const char* name);

}  // namespace os
