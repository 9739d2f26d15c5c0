// Shortcut (.lnk) files: the shell's link objects on Windows; on the emulated machine files of
// the public shell-link binary format, read and written by shell_link_format below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a shortcut holds, texts in the ANSI code page.
struct shell_link {
  std::string target;  // the target path as GetPath gives it (a network path first)
  std::string arguments;
  std::string working_folder;
  std::string icon_location;  // environment variables not expanded
  int icon_index = 0;
};

// Loads a shortcut file; false when it cannot be read or is no shortcut.
bool read_shell_link(const std::string& path, shell_link& out);

// Saves a shortcut file (replacing one of that name); false when it cannot be written.
bool write_shell_link(const std::string& path, const shell_link& link);

// The binary format itself, on bytes, without any system call. The reader trusts nothing:
// every count and offset is checked against the data before it is used.
namespace shell_link_format {

// The parts of a shortcut file the reader understands, texts in UTF-16.
struct parsed_link {
  std::u16string local_path;    // from the link information: base path and suffix
  std::u16string network_path;  // from the link information: share name and suffix
  std::u16string id_list_path;  // from the item-ID list (computer, drive, folders, file)
  std::u16string env_target;    // from the environment-variable block
  std::u16string name;
  std::u16string relative_path;
  std::u16string working_folder;
  std::u16string arguments;
  std::u16string icon_location;
  std::u16string env_icon;  // from the icon environment block
  int32_t icon_index = 0;
};

// Parses a whole shortcut file; nothing when its header is not a shell link's or a part the
// flags announce does not fit in the data.
std::optional<parsed_link> parse(const std::vector<uint8_t>& bytes);

// The target GetPath reports with SLGP_UNCPRIORITY: the network path, else the local path,
// else the item-ID list's path, else the environment block's, else the relative path taken
// from `link_folder` (the folder the shortcut file lies in), else empty.
std::u16string target_of(const parsed_link& link, const std::u16string& link_folder);

// The icon location GetIconLocation reports: the environment block's text when there is one,
// else the icon location string.
std::u16string icon_of(const parsed_link& link);

// A shortcut to a local path: link information with the path (the drive type unknown), the
// working folder, arguments and icon location as Unicode strings.
std::vector<uint8_t> build(const std::u16string& target, const std::u16string& working_folder,
                           const std::u16string& arguments, const std::u16string& icon_location,
                           int32_t icon_index);

}  // namespace shell_link_format

}  // namespace platform
