// Translation between Windows-form paths and the host's file system.
#pragma once

#include <string>

namespace platform {

// The Windows form of a host path. Host paths not inside an emulated drive are reached
// through drive Z:, which maps to the host's root folder.
std::string host_to_windows_path(const std::string& host_path);

}  // namespace platform
