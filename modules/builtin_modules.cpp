#include "modules/builtin_modules.h"

#include "modules/app.h"

namespace os {
namespace {

// One row per host module; modules join the table as they are written.
const module_entry kBuiltinModules[] = {
    {"app", make_module<CObjApp>},
};

}  // namespace

std::span<const module_entry> builtin_modules() {
  return kBuiltinModules;
}

}  // namespace os
