// js.cpu, js.disk and js.memory: facts about the machine's processors, drives and memory,
// one system query each.
#pragma once

#include "values/host_module.h"

namespace os {

// `count_cores` counts the processor cores (0 when it cannot); the module keeps the first
// count that is not 0.
CObjRegsister* make_cpu_module(unsigned (*count_cores)());
CObjRegsister* make_cpu_module();
CObjRegsister* make_disk_module();
CObjRegsister* make_memory_module();

}  // namespace os
