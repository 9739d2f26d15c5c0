// Running a script file in an engine of its own, for script threads. The engine sits above
// this library, so the program hands the runner over at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "values/variant.h"

namespace os {

// Makes an engine on the calling thread, gives it the program's modules (and the module
// factory at address `factory` when that is nonzero and one the program knows), sets the
// global "$thread_env" to `env` when it is not nil, runs the file when it exists, and ends
// the engine.
using script_file_runner = void (*)(const std::string& path, uint64_t factory,
                                    const value_ref& env);

void set_script_file_runner(script_file_runner runner);
script_file_runner get_script_file_runner();

}  // namespace os
