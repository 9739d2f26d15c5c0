/*
 * Reads Windows shortcut files, saves new ones on the desktop and registers desktop namespace
 * entries through the platform layer. Texts arrive in the ANSI code page. Lengths that must fit
 * MAX_PATH buffers are counted in UTF-16 units after conversion through wide_of, and cut_to
 * shortens a text and converts it back to that code page. Registry writes go through
 * write_machine_key, which creates each key in the 64-bit view before setting its string values.
 */
#include "modules/shortcuts.h"

#include <cstdint>

#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"

namespace os {
namespace {

// Texts the shell's calls hand back fit in MAX_PATH characters.
constexpr size_t kMaxPath = 260;
// The open command is cut to fit a MAX_PATH buffer with its terminator.
constexpr size_t kMaxCommand = 259;

// The 64-bit view flag is also used for the user's key in clear_user_shell_folder_attributes, so
// both registry trees are written in the same view.
constexpr uint32_t kMachineView = platform::kKeyWow64_64Key;

std::u16string wide_of(const std::string& text) {
  std::u16string wide;
  platform::narrow_to_wide(text, platform::ansi_code_page(), wide);
  return wide;
}

// Counts in UTF-16 units, not bytes. A text that fits is returned unchanged, byte for byte; a
// longer one keeps its first `characters` units and is converted back, so a text of 300 units cut
// to 259 keeps the first 259.
std::string cut_to(const std::string& text, size_t characters) {
  std::u16string wide = wide_of(text);
  if (wide.size() <= characters) return text;
  wide.resize(characters);
  std::string narrow;
  platform::wide_to_narrow(wide, platform::ansi_code_page(), narrow);
  return narrow;
}

long set_string(const platform::reg_key& key, const std::string& name, const std::string& value) {
  // The size counts the bytes of value plus one, so the terminating zero is stored with the
  // string.
  return platform::reg_set_value(key, name, platform::kRegSz, value.c_str(),
                                 static_cast<uint32_t>(value.size() + 1));
}

// Creates (or opens) a key below HKEY_LOCAL_MACHINE in the 64-bit view and sets its string
// values; false when the key cannot be had.
bool write_machine_key(const std::string& subkey,
                       std::initializer_list<std::pair<const char*, std::string>> values) {
  platform::reg_key key;
  if (platform::reg_create_key(platform::reg_key::predefined(platform::reg_root::local_machine),
                               subkey, platform::kKeyWrite | kMachineView,
                               key) != platform::kErrorSuccess)
    return false;
  // The status of each value is ignored: once the key is had, the call reports true even when a
  // value could not be set.
  for (const auto& [name, value] : values) set_string(key, name, value);
  return true;
}

// The shell folder's attributes of the user's own class entry are cleared where that entry
// exists already; it is never created here.
void clear_user_shell_folder_attributes(const std::string& class_id) {
  platform::reg_key key;
  const std::string subkey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\" +
                             class_id + "\\ShellFolder";
  // The key is opened, not created, so a missing entry stays missing; any failure to open ends the
  // call silently.
  if (platform::reg_open_key(platform::reg_key::predefined(platform::reg_root::current_user),
                             subkey, platform::kKeyWrite | kMachineView,
                             key) != platform::kErrorSuccess)
    return;
  const uint32_t zero = 0;
  // The result of setting Attributes to 0 is not checked.
  platform::reg_set_value(key, "Attributes", platform::kRegDword, &zero, sizeof zero);
}

}  // namespace

bool names_shortcut(const std::string& path) {
  std::u16string wide = wide_of(path);
  // Only ASCII capitals are folded, so ".LNK" matches while other letters are left as they are.
  for (char16_t& c : wide)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return wide.find(u".lnk") != std::u16string::npos;
}

std::string shortcut_text(const std::string& path, bool icon) {
  platform::shell_link link;
  if (!platform::read_shell_link(path, link)) return "";
  // The target and the icon location are each limited to 259 units, which leaves room for a
  // terminator in a MAX_PATH buffer.
  if (!icon) return cut_to(link.target, kMaxPath - 1);
  // The icon location is cut before expansion and again after it, since expanding variables can
  // lengthen it past the limit.
  return cut_to(platform::expand_environment_strings(cut_to(link.icon_location, kMaxPath - 1)),
                kMaxPath - 1);
}

std::string folder_part(const std::string& path) {
  // Both separators count. For "C:\p\app.exe" the last one is at 4, which gives "C:\p"; a path
  // without any separator gives "".
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  // A drive's root keeps its separator.
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  // A path like "\app.exe" keeps its leading separator as the folder.
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

bool create_desktop_shortcut(const std::string& name, const std::string& target,
                             const std::string& arguments, const std::string& icon) {
  std::string desktop;
  if (!platform::special_folder_path(platform::kCsidlDesktopDirectory, false, desktop) ||
      desktop.empty())
    return false;
  // A separator is added only when the desktop path lacks one, so the file becomes
  // "<desktop>\<name>.lnk".
  if (desktop.back() != '\\' && desktop.back() != '/') desktop += '\\';
  platform::shell_link link;
  link.target = target;
  link.arguments = arguments;
  link.working_folder = folder_part(target);
  link.icon_location = icon;
  link.icon_index = 0;
  return platform::write_shell_link(desktop + name + ".lnk", link);
}

bool register_namespace_entry(const std::string& class_id, const std::string& name,
                              const std::string& target, const std::string& arguments,
                              const std::string& icon) {
  const std::string clsid_key = "SOFTWARE\\Classes\\CLSID\\" + class_id;
  // Only the class key, its DefaultIcon key and the NameSpace key decide the result; the
  // Shell\Open keys below are written without checking.
  if (!write_machine_key(clsid_key, {{"", name}, {"InfoTip", name}})) return false;
  if (!write_machine_key(clsid_key + "\\DefaultIcon", {{"", icon}})) return false;
  write_machine_key(clsid_key + "\\Shell\\Open", {{"", name}, {"Icon", icon}});
  // The target is quoted so that a path with spaces stays one word; the whole command, arguments
  // included, is cut to 259 UTF-16 units.
  write_machine_key(clsid_key + "\\Shell\\Open\\Command",
                    {{"", cut_to("\"" + target + "\" " + arguments, kMaxCommand)}});
  if (!write_machine_key(
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\" + class_id,
          {{"", name}}))
    return false;
  // Runs only after the NameSpace key was written; its own outcome does not change the true
  // result.
  clear_user_shell_folder_attributes(class_id);
  return true;
}

}  // namespace os
