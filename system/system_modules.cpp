#include "system/system_modules.h"

#include "system/fact_modules.h"
#include "system/dll_classes.h"
#include "system/file_classes.h"
#include "system/sync_classes.h"
#include "system/wstr.h"
#include "system/net_module.h"
#include "values/class_registry.h"

namespace os {
namespace {

// One row per host module of this folder.
const module_entry kSystemModules[] = {
    {"cpu", make_cpu_module},
    {"disk", make_disk_module},
    {"memory", make_memory_module},
    {"dll", &make_module<CObjDll>},
    {"net", make_module<CObjNet>},
};

struct class_row {
  const char* name;
  class_constructor construct;
};

// One row per built-in class of this folder.
const class_row kSystemClasses[] = {
    {"cfile", &construct_file},
    {"cpath", &construct_path},
    {"cwstr", &construct_wstr},
    {"dll", &construct_dll},
    {"stdcall_dll", &construct_stdcall_dll},
    {"sysdll", &construct_stdcall_dll},
    {"cdecl_dll", &construct_cdecl_dll},
    {"thread", &construct_thread},
    {"event", &construct_event},
    {"mutex", &construct_mutex},
};

}  // namespace

std::span<const module_entry> system_modules() {
  return kSystemModules;
}

void provide_system_classes() {
  for (const class_row& row : kSystemClasses)
    provide_builtin_class(row.name, row.construct);
}

}  // namespace os
