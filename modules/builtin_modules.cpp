#include "modules/builtin_modules.h"

#include "modules/mid.h"
#include "modules/registry.h"

namespace os {
namespace {

// One row per host module; modules join the table as they are written.
const module_entry kBuiltinModules[] = {
    {"registry", &make_module<CObjReg>},
    {"mid", &make_module<CObjMid>},
};

}  // namespace

std::span<const module_entry> builtin_modules() {
  return kBuiltinModules;
}

}  // namespace os
