// Translation between Windows-form paths and the host's file system. On Windows paths are
// native and nothing is translated; on the emulated machine the drive letters of the machine
// root (dosdevices/<letter>: links; Z: is the host's root folder) map them to host paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One reading of a Windows-form path, the form every path rule (drive roots, device names,
// what a path reaches) looks at. '/' reads as '\'. A device prefix ("\\?\", "\\.\",
// "\??\") before a drive letter is taken off, and "\\?\C:" names the drive's root (the
// volume), not a current folder. "." and ".." are resolved, never above a drive or share root,
// and the trailing dots and blanks of every name are dropped, as Windows does. Nothing on disk
// is looked at.
struct windows_path {
  enum class form {
    relative,        // a\b: from the current folder; leading ".." are kept
    rooted,          // \a\b: from the root of the current folder's drive
    drive_relative,  // C:a\b: from the current folder of that drive; leading ".." are kept
    drive,           // C:\a\b, \\?\C:\a\b
    network,         // \\server\share\a, \\?\UNC\server\share\a
    device,          // \\.\pipe\x, \\?\Volume{...}\x, \\?\GLOBALROOT\...: no drive, no share
  };
  form kind = form::relative;
  char drive = 0;                   // upper case, for the two drive forms
  std::string server;               // for network paths
  std::string share;                // for network paths
  std::vector<std::string> names;   // after the root (for device paths, every name as given)
  bool trailing_separator = false;  // the text ends in a separator after a name
  char device_mark = 0;             // '?' or '.' of a device prefix ("\\?\", "\\.\"); 0 without one

  // The normalised text: "C:\a\b", "\\server\share\a", "a\b", "\a", "C:a", with the
  // trailing separator kept; a device path keeps its prefix.
  std::string text() const;
  // The root of a drive, a share or a volume in the device namespace (any device path counts:
  // its root cannot be told from its text).
  bool is_root() const;
};

windows_path parse_windows_path(std::string_view path);

// Whether a file name (one path component) is one of the devices every folder has on Windows:
// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, with any extension, blanks or ':' after the
// name. `device` receives the device's name in upper case.
bool is_reserved_device_name(std::string_view name, std::string* device = nullptr);

// The device a path names when its last name (after normalisation) is a reserved device name,
// or a device path that is just such a name ("\\.\NUL"); empty otherwise.
std::string reserved_device_of(const windows_path& path);

// Whether the path names the root of a drive, a share or a volume, however it is spelled
// (device prefixes, dots, forward slashes, a relative path on the drive's root), or a folder
// that stands for one on this machine (on the emulated machine: the host's root folder, a
// drive's folder or the machine root). A link to such a folder is not one: it is a link.
// No walk through a folder tree may start at such a path.
bool names_volume_root(const std::string& path);

// The Windows form of a host path ("Z:\..." or, inside an emulated drive, "C:\..."). A
// relative host path is taken from the current folder. Text comes back in the ANSI code page.
std::string host_to_windows_path(const std::string& host_path);

// Windows' status for a path that cannot name a file: 123 (ERROR_INVALID_NAME) for a ':'
// anywhere but after a drive letter, 53 (ERROR_BAD_NETPATH) for a network path
// (\\server\share\..., \\?\UNC\...), which the emulated machine cannot reach, and 3
// (ERROR_PATH_NOT_FOUND) for a device path that reaches no drive (\\?\Volume{...}\...,
// \\.\pipe\...). 0 otherwise; on Windows always 0, the system judging paths itself.
inline constexpr long kPathNotFound = 3;
inline constexpr long kPathInvalidName = 123;
inline constexpr long kPathBadNetPath = 53;
long windows_path_status(const std::string& path);

// The host path a Windows-form path stands for. Accepts drive-letter paths, backslashes and
// forward slashes, "." and "..", rooted paths without a drive (on the current folder's drive)
// and relative paths (which stay relative), read as parse_windows_path does. Each component is
// looked up without regard to case when the exact name is absent; components that do not exist keep
// the case given. A path that starts with '/' is a host path already and is returned as it is. A
// path with a status above has no host path (empty). The device names CON, PRN, AUX, COM1-COM9 and
// LPT1-LPT9 (with any extension) are no files either (empty); NUL is the null device.
std::string windows_to_host_path(const std::string& path);

// The absolute Windows form of a path (GetFullPathName): relative paths joined with the
// current folder, "." and ".." resolved, slashes turned into backslashes; a device prefix
// before a drive is taken off, as parse_windows_path does.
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
