// Facts about the running program and per-thread start-up the host system may need.
#pragma once

#include <string>

namespace platform {

// The full path of the program file in Windows form (GetModuleFileName's role), or an
// empty text when it cannot be had.
std::string module_file_name();

// COM initialisation for the calling thread. Nothing needs doing where there is no COM.
void co_initialize();
void co_uninitialize();

}  // namespace platform
