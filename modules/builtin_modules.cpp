/*
 * Holds the fixed table that pairs each js.<module> name with the function building its module
 * object. The table is returned as a span over static storage, so the view stays valid for the
 * whole run and keeps the row order below.
 */
#include "modules/builtin_modules.h"

#include "modules/mid.h"
#include "modules/registry.h"
#include "modules/debug.h"
#include "modules/json.h"
#include "modules/logic.h"
#include "modules/script.h"
#include "modules/file_module.h"
#include "modules/string.h"
#include "modules/app.h"
#include "modules/small_modules.h"
#include "modules/pe_module.h"

namespace os {
namespace {

// One row per host module; modules join the table as they are written.
const module_entry kBuiltinModules[] = {
    {"registry", &make_module<CObjReg>},
    {"mid", &make_module<CObjMid>},
    {"debug", make_debug_module},
    {"json", make_json_module},
    {"logic", make_logic_module},
    {"script", make_script_module},
    {"file", make_module<CObjFile>},
    {"string", make_module<CObjString>},
    {"app", make_module<CObjApp>},
    {"system", make_system_module},
    {"time", make_time_module},
    {"math", make_math_module},
    {"rand", make_rand_module},
    {"ini", make_ini_module},
    {"object", make_object_module},
    {"stream", make_stream_module},
    {"xml", make_xml_module},
    {"pe", make_module<CObjPE>},
};

}  // namespace

// The array converts to a span of its own length; no copy of the rows is made.
std::span<const module_entry> builtin_modules() {
  return kBuiltinModules;
}

}  // namespace os
