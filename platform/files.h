// Files addressed by Windows-form paths (host paths work too, see paths.h).
#pragma once

#include <string>

#include "platform/paths.h"

namespace platform {

// Whether the path names an existing file or folder (PathFileExists).
bool path_exists(const std::string& path);

// Whether the path names an existing folder (PathIsDirectory).
bool is_directory(const std::string& path);

enum class read_status { ok, missing, failed };

// Reads a whole file without ever creating it.
read_status read_whole_file(const std::string& path, std::string& contents);

// Replaces a file's contents all at once (written beside it, then renamed over it), so that
// readers see either the old or the new contents. The temporary beside it is created
// exclusively under a name no one can foresee, so nothing planted there is ever written
// through; one left by a killed run is removed by the next write of the same file. A
// read-only file is refused, as DeleteFile and CopyFile refuse it; a replaced file keeps its
// permissions (on Windows its attributes). Only a file is replaced: never a folder, a pipe or a
// device (the null device takes everything). False on failure.
bool write_whole_file(const std::string& path, const std::string& contents);

// Creates a folder and every missing parent (SHCreateDirectoryEx). True when the folder
// exists afterwards.
bool create_directories(const std::string& path);

// The same for a host path, without any translation.
bool create_host_directories(const std::string& host_path);

}  // namespace platform
