// Environment variables as a Windows program sees them. On Windows they are the process's
// own; on the emulated machine its Windows-style variables (SystemRoot, TEMP, APPDATA,
// ProgramFiles, ...), derived from the machine root, lie over the host process environment.
// Names are compared without case.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// GetEnvironmentVariable: variables set by this process first, then the machine's, then the
// host environment. Nothing when the variable is not defined.
std::optional<std::string> get_environment_variable(const std::string& name);

// SetEnvironmentVariable for this process; no value removes the variable.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// ExpandEnvironmentStrings: every %name% of a defined variable is replaced by its value;
// references to unknown variables, and a '%' without a partner, are kept as they stand.
std::string expand_environment_strings(const std::string& text);

// The machine's own variables (name, value) for a 32-bit program on this machine.
std::vector<std::pair<std::string, std::string>> machine_environment();

}  // namespace platform
