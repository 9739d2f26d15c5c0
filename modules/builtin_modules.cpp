#include "modules/builtin_modules.h"

#include "modules/file_module.h"

namespace os {
namespace {

// One row per host module; modules join the table as they are written.
const module_entry kBuiltinModules[] = {
    {"file", make_module<CObjFile>},
};

}  // namespace

std::span<const module_entry> builtin_modules() {
  return kBuiltinModules;
}

}  // namespace os
