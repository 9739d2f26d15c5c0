/*
 * Adds the class-marking entries to built-in instances, wraps an object in a fresh value and
 * always reports true, and reads an entry through varobject's own lookup.
 */
#include "values/builtin_object.h"

#include "values/script_class.h"

namespace os {

void mark_builtin(varobject& object, const char* class_name) {
  object.AddNamed("__class_type__", i8_value(kBuiltinInstance));
  object.AddNamed("__classname__", text_value(class_name));
}

bool hand_out(varobject* object, value_ref& result) {
  result = new_value();
  result->set_object(object);
  return true;
}

value_ref& own_entry(varobject& object, const char* name) {
  return object.varobject::LookupNamed(name);
}

}  // namespace os
