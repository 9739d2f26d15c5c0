// Shortcut files on the emulated machine: the binary format read and written by our own code.
#include "platform/shell_link.h"
#include "platform/codepage.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace platform {
namespace {

// No shortcut the shell writes comes near this.
constexpr uint64_t kMaxLinkFile = 1 << 20;

std::string ansi_of(const std::u16string& wide) {
  std::string narrow;
  wide_to_narrow(wide, ansi_code_page(), narrow);
  return narrow;
}

std::u16string wide_of(const std::string& narrow) {
  std::u16string wide;
  narrow_to_wide(narrow, ansi_code_page(), wide);
  return wide;
}

// The folder a shortcut lies in, in Windows form (where a relative target starts).
std::u16string folder_of(const std::string& path) {
  const std::string full =
      windows_full_path(path.starts_with('/') ? host_to_windows_path(path) : path);
  const size_t slash = full.find_last_of('\\');
  return slash == std::string::npos ? std::u16string() : wide_of(full.substr(0, slash));
}

}  // namespace

bool read_shell_link(const std::string& path, shell_link& out) {
  read_only_file file;
  if (!file.open(path) || file.size() > kMaxLinkFile) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size()));
  if (!file.read_at(0, bytes.data(), bytes.size())) return false;
  const std::optional<shell_link_format::parsed_link> link = shell_link_format::parse(bytes);
  if (!link) return false;
  out.target = ansi_of(shell_link_format::target_of(*link, folder_of(path)));
  out.arguments = ansi_of(link->arguments);
  out.working_folder = ansi_of(link->working_folder);
  out.icon_location = ansi_of(shell_link_format::icon_of(*link));
  out.icon_index = link->icon_index;
  return true;
}

bool write_shell_link(const std::string& path, const shell_link& link) {
  const std::vector<uint8_t> bytes = shell_link_format::build(
      wide_of(link.target), wide_of(link.working_folder), wide_of(link.arguments),
      wide_of(link.icon_location), link.icon_index);
  return write_whole_file(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace platform
