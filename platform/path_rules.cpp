// The reading of Windows-form paths that every path rule shares, on both backends.
#include <cctype>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_drive_letter(std::string_view text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Windows drops trailing dots and blanks of path names; a name of dots alone stays.
std::string strip_trailing_dots(const std::string& name) {
  // Names made only of dots are returned untouched, so "." and ".." still reach resolve_names as
  // themselves.
  if (name == "." || name == "..") return name;
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
  // A name that is only dots and blanks, such as "..." or " ", would strip to nothing and so stays
  // as it was; "a.. " becomes "a".
  return end == 0 ? name : name.substr(0, end);
}

// Resolves "." and ".."; under a root a ".." at the top is dropped, otherwise it is kept.
std::vector<std::string> resolve_names(std::string_view text, bool rooted) {
  std::vector<std::string> out;
  for (const std::string& raw : split_path_components(text)) {
    const std::string name = strip_trailing_dots(raw);
    if (name == ".") continue;
    if (name == "..") {
      // A ".." removes the name before it unless that name is itself a kept ".."; relative
      // "..\..\a" keeps both, while rooted "\..\a" yields just "a".
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!rooted)
        out.push_back(name);
      continue;
    }
    out.push_back(name);
  }
  return out;
}

// "\\server\share\rest" (the leading separators already taken off).
void read_network(std::string_view rest, windows_path& out) {
  out.kind = windows_path::form::network;
  const std::vector<std::string> parts = split_path_components(rest);
  if (!parts.empty()) out.server = parts[0];
  if (parts.size() > 1) out.share = parts[1];
  size_t skip = 0;
  // Steps past the server and the share names so that only what follows them is resolved; for
  // "srv\share\a\..\b" the skip stops at "\a\..\b", giving the names ["b"].
  for (size_t seen = 0; skip < rest.size() && seen < 2; ++seen) {
    while (skip < rest.size() && is_separator(rest[skip])) ++skip;
    while (skip < rest.size() && !is_separator(rest[skip])) ++skip;
  }
  out.names = resolve_names(rest.substr(skip), true);
}

void read_drive(std::string_view text, bool absolute, windows_path& out) {
  out.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  out.kind = absolute ? windows_path::form::drive : windows_path::form::drive_relative;
  // The two characters "C:" are skipped; only a drive path with a separator after the colon
  // resolves its ".." as rooted.
  out.names = resolve_names(text.substr(2), absolute);
}

}  // namespace

windows_path parse_windows_path(std::string_view path) {
  windows_path out;
  // Recorded before parsing and cleared once no names remain, so "C:\" does not come back from
  // text() with a doubled separator.
  out.trailing_separator = !path.empty() && is_separator(path.back());
  const bool two_separators = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  // "\\?\", "\\.\" and the NT form "\??\" reach the device namespace.
  const bool device_prefix = path.size() >= 4 && is_separator(path[3]) &&
                             ((two_separators && (path[2] == '?' || path[2] == '.')) ||
                              (is_separator(path[0]) && path[1] == '?' && path[2] == '?'));
  if (device_prefix) {
    out.device_mark = path[2] == '.' ? '.' : '?';
    const std::string_view rest = path.substr(4);
    // A drive is taken only when the letter and colon stand alone or are followed by a separator;
    // "\\?\C:x" becomes a device path.
    if (is_drive_letter(rest) && (rest.size() == 2 || is_separator(rest[2]))) {
      read_drive(rest, true, out);  // "\\?\C:" is the volume, its root for every rule here
    } else if (rest.size() >= 3 && iequals_ascii(rest.substr(0, 3), "UNC") &&
               (rest.size() == 3 || is_separator(rest[3]))) {
      read_network(rest.substr(3), out);
    } else {
      out.kind = windows_path::form::device;
      // Device names are only split: "." and ".." are kept as given and trailing dots are not
      // stripped.
      out.names = split_path_components(rest);
    }
  } else if (two_separators) {
    read_network(path.substr(2), out);
  } else if (is_drive_letter(path)) {
    // "C:" alone or "C:a" reads as drive_relative; "C:\" or "C:/" reads as drive.
    read_drive(path, path.size() > 2 && is_separator(path[2]), out);
  } else if (!path.empty() && is_separator(path[0])) {
    out.kind = windows_path::form::rooted;
    out.names = resolve_names(path, true);
  } else {
    out.names = resolve_names(path, false);
  }
  if (out.names.empty()) out.trailing_separator = false;
  return out;
}

std::string windows_path::text() const {
  std::string out;
  switch (kind) {
    case form::relative:
      break;
    case form::rooted:
      out.push_back('\\');
      break;
    case form::drive_relative:
    case form::drive:
      out.push_back(drive);
      out.push_back(':');
      if (kind == form::drive) out.push_back('\\');
      break;
    case form::network:
      out.append(2, '\\').append(server).append(1, '\\').append(share);
      if (!names.empty()) out.push_back('\\');
      break;
    case form::device:
      // The prefix is always rebuilt with backslashes, whatever separators the input used.
      out.append(2, '\\').append(1, device_mark).append(1, '\\');
      break;
  }
  out.append(join_components(names));
  if (trailing_separator) out.push_back('\\');
  return out;
}

bool windows_path::is_root() const {
  switch (kind) {
    case form::drive:
    case form::network:
    case form::rooted:
      // A drive, share or rooted path is its root only when no name follows it.
      return names.empty();
    case form::device:
      return true;
    case form::relative:
    case form::drive_relative:
      return false;
  }
  return false;
}

bool is_reserved_device_name(std::string_view name, std::string* device) {
  // The base stops at the first '.', and trailing blanks and ':' are then dropped, so "Aux.c"
  // gives "Aux" and "NUL:" gives "NUL".
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.remove_suffix(1);
  bool reserved = false;
  for (const char* fixed : {"CON", "PRN", "AUX", "NUL"})
    reserved = reserved || iequals_ascii(base, fixed);
  // Only the single digits 1 to 9 count, so "COM0" and "COM10" are not reserved.
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
      (iequals_ascii(base.substr(0, 3), "COM") || iequals_ascii(base.substr(0, 3), "LPT")))
    reserved = true;
  if (reserved && device) {
    device->clear();
    for (char c : base) *device += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return reserved;
}

std::string reserved_device_of(const windows_path& path) {
  if (path.names.empty()) return {};
  // A device path counts only when it holds a single name: "\\.\NUL" does, "\\.\pipe\NUL" does
  // not.
  if (path.kind == windows_path::form::device && path.names.size() != 1) return {};
  std::string device;
  // Only the last name is checked, so "C:\dir\con.txt" yields "CON".
  return is_reserved_device_name(path.names.back(), &device) ? device : std::string();
}

}  // namespace platform
