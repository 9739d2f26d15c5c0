// Root key names and the UTF-16 form of string values: the parts of the registry interface
// that are plain text, the same on every host.
#include <cstring>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {

std::optional<reg_root> reg_root_from_name(std::string_view name) {
  if (iequals_ascii(name, "HKCU") || iequals_ascii(name, "HKEY_CURRENT_USER"))
    return reg_root::current_user;
  if (iequals_ascii(name, "HKLM") || iequals_ascii(name, "HKEY_LOCAL_MACHINE"))
    return reg_root::local_machine;
  if (iequals_ascii(name, "HKCR") || iequals_ascii(name, "HKEY_CLASSES_ROOT"))
    return reg_root::classes_root;
  return std::nullopt;
}

const char* reg_root_name(reg_root root) {
  switch (root) {
    case reg_root::classes_root:
      return "HKEY_CLASSES_ROOT";
    case reg_root::current_user:
      return "HKEY_CURRENT_USER";
    case reg_root::local_machine:
      return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

std::string utf16_bytes_from_utf8(const std::string& utf8) {
  std::u16string wide;
  narrow_to_wide(utf8, kCodePageUtf8, wide);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

std::string utf8_from_utf16_bytes(const std::string& bytes) {
  std::u16string wide(bytes.size() / 2, u'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  std::string out;
  wide_to_narrow(wide, kCodePageUtf8, out);
  return out;
}

}  // namespace platform
