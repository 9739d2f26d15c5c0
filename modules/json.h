// js.json: JSON text and files to tables and back (load, parse, archive, savefile).
#pragma once

#include "values/host_module.h"

namespace os {

CObjRegsister* make_json_module();

}  // namespace os
