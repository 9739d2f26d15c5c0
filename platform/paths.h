// Translation between Windows-form paths and the host's file system. On Windows paths are
// native and nothing is translated; on the emulated machine the drive letters of the machine
// root (dosdevices/<letter>: links; Z: is the host's root folder) map them to host paths.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The Windows form of a host path ("Z:\..." or, inside an emulated drive, "C:\..."). A
// relative host path is taken from the current folder. Text comes back in the ANSI code page.
std::string host_to_windows_path(const std::string& host_path);

// Windows' status for a path that cannot name a file: 123 (ERROR_INVALID_NAME) for a ':'
// anywhere but after a drive letter, 53 (ERROR_BAD_NETPATH)
// for a network path (\\server\share\..., \\?\UNC\...), which the emulated machine
// cannot reach. 0 otherwise.
inline constexpr long kPathInvalidName = 123;
inline constexpr long kPathBadNetPath = 53;
long windows_path_status(const std::string& path);

// The host path a Windows-form path stands for. Accepts drive-letter paths, backslashes and
// forward slashes, "." and "..", rooted paths without a drive (on the current folder's drive)
// and relative paths (which stay relative). Each component is looked up without regard to
// case when the exact name is absent; components that do not exist keep the case given.
// A path that starts with '/' is a host path already and is returned as it is. A path with
// a status above has no host path (empty). The device names CON, PRN, AUX, COM1-COM9 and
// LPT1-LPT9 (with any extension) are no files either (empty); NUL is the null device.
std::string windows_to_host_path(const std::string& path);

// The absolute Windows form of a path (GetFullPathName): relative paths joined with the
// current folder, "." and ".." resolved, slashes turned into backslashes.
std::string windows_full_path(const std::string& path);

// The current folder in Windows form.
std::string current_directory();

struct drive_mapping {
  char letter;       // lower case
  std::string host;  // host folder the drive stands for
};

// The drive letters of the machine, in letter order.
std::vector<drive_mapping> machine_drives();

// Lexically normalises a host path: repeated slashes, "." and ".." removed.
std::string normalize_host_path(const std::string& path);

}  // namespace platform
