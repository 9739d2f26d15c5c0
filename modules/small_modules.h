// The small js.<module>s: facts about Windows (system), clock and calendar (time), math,
// pseudo-random numbers (rand), INI files (ini), table and byte-stream helpers (object,
// stream) and XML documents (xml).
#pragma once

#include "values/host_module.h"

namespace os {

CObjRegsister* make_system_module();
CObjRegsister* make_time_module();
CObjRegsister* make_math_module();
CObjRegsister* make_rand_module();
CObjRegsister* make_ini_module();
CObjRegsister* make_object_module();
CObjRegsister* make_stream_module();
CObjRegsister* make_xml_module();

// The holder a result is stored in, made when the caller left it nil.
inline _variant_& result_slot(value_ref& result) {
  if (!result) result = new_value();
  return *result;
}

}  // namespace os
