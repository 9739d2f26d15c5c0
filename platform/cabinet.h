// Walks the files of a cabinet (a Microsoft .cab archive) and extracts those the caller
// places. On Windows this is the setup facility's cabinet walk; on the emulated machine
// libmspack reads the cabinet.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class cabinet_step {
  extract,  // write the file to the target the caller gave
  skip,     // leave this file out and go on
  stop,     // end the walk with failure
};

// Called for each file of the cabinet in stored order with its stored name (in the ANSI code
// page, converted from UTF-8 when the cabinet marks the name so); sets `target` (a
// Windows-form path) when it answers extract.
using cabinet_placer = std::function<cabinet_step(const std::string& name, std::string& target)>;

// True when the whole cabinet was walked and every file the placer asked for was written.
// A cabinet that continues in another file (part of a set) ends the walk with false, as does
// the first file that cannot be extracted.
bool extract_cabinet(const std::string& cabinet, const cabinet_placer& place);

}  // namespace platform
