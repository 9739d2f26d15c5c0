// Files addressed by Windows-form paths.
#pragma once

#include <string>

namespace platform {

// The host path a Windows-form path (drive letter, backslashes) stands for. Host paths and
// relative paths come back with backslashes turned into slashes.
std::string windows_to_host_path(const std::string& path);

// Whether the path names an existing file or folder (PathFileExists).
bool path_exists(const std::string& path);

enum class read_status { ok, missing, failed };

// Reads a whole file without ever creating it.
read_status read_whole_file(const std::string& path, std::string& contents);

}  // namespace platform
