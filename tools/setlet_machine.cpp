// setlet-machine: sets up and inspects the emulated Windows machine that Setlet scripts run
// against: its folder, path translation and registry (in the manner of reg.exe and regedit).

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/regfile.h"
#include "platform/registry.h"
#include "platform/text.h"

#ifndef SETLET_VERSION
#define SETLET_VERSION "0"
#endif

namespace {

using args_t = std::vector<std::string>;

const char* const kMainHelp =
    "Usage: setlet-machine COMMAND [ARGUMENTS]\n"
    "Sets up and inspects the emulated Windows machine Setlet scripts run against.\n"
    "The machine lives in $SETLET_ROOT (default: $XDG_DATA_HOME/setlet/machine), laid out\n"
    "like a Wine prefix: drive_c/, dosdevices/ (drive letters; z: is the host's /),\n"
    "setlet.ini (machine facts) and registry.db (the registry).\n"
    "\n"
    "Commands:\n"
    "  init                 create the machine, or add what is missing; prints its root\n"
    "  info                 print the root, the settings file and the drive letters\n"
    "  set NAME VALUE       change a machine setting (see setlet.ini), e.g. set runner wine\n"
    "  path WINDOWS_PATH... print the host path of each Windows path\n"
    "  path --windows HOST_PATH...  print the Windows path of each host path\n"
    "  reg add|query|delete|import|export ...   the registry, like Windows' reg.exe\n"
    "\n"
    "Run 'setlet-machine COMMAND --help' for the arguments of a command.\n"
    "Options: --help, --version\n";

const char* const kPathHelp =
    "Usage: setlet-machine path WINDOWS_PATH...\n"
    "       setlet-machine path --windows HOST_PATH...\n"
    "Translates paths between the emulated machine and the host. Drive letters map through\n"
    "the machine's dosdevices links; names are looked up without regard to case.\n";

const char* const kRegHelp =
    "Usage: setlet-machine reg OPERATION [ARGUMENTS]\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f] [/reg:32|/reg:64]\n"
    "  reg query KEY [/v NAME | /ve] [/s] [/reg:32|/reg:64]\n"
    "  reg delete KEY [/v NAME | /ve | /va] [/f] [/reg:32|/reg:64]\n"
    "  reg import FILE\n"
    "  reg export KEY FILE [/y]\n"
    "KEY starts with HKLM, HKCU or HKCR (or the long names). Like reg.exe on 64-bit Windows\n"
    "the 64-bit view is used unless /reg:32 is given; .reg files always use the keys as\n"
    "stored. Run 'setlet-machine reg OPERATION --help' for details.\n";

const char* const kRegAddHelp =
    "Usage: setlet-machine reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "                              [/reg:32|/reg:64]\n"
    "Creates KEY (with its parents) and, with /v or /ve, sets a value in it.\n"
    "  /v NAME   the value to set; /ve the key's default value\n"
    "  /t TYPE   REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "            REG_BINARY or REG_NONE\n"
    "  /s SEP    separator of REG_MULTI_SZ strings in DATA (default \\0)\n"
    "  /d DATA   the data: text, a number (decimal or 0x...), or hex digits for REG_BINARY\n"
    "  /f        overwrite an existing value\n";

const char* const kRegQueryHelp =
    "Usage: setlet-machine reg query KEY [/v NAME | /ve] [/s] [/reg:32|/reg:64]\n"
    "Shows the values of KEY and the names of its subkeys; /v or /ve shows one value,\n"
    "/s everything below KEY.\n";

const char* const kRegDeleteHelp =
    "Usage: setlet-machine reg delete KEY [/v NAME | /ve | /va] [/f] [/reg:32|/reg:64]\n"
    "Deletes KEY with everything below it, or with /v, /ve or /va one value, the default\n"
    "value or all values of KEY. Without a terminal, /f is needed to confirm.\n";

const char* const kRegImportHelp =
    "Usage: setlet-machine reg import FILE\n"
    "Applies a .reg file (\"Windows Registry Editor Version 5.00\" in UTF-16 or UTF-8, or\n"
    "\"REGEDIT4\" in the machine's ANSI code page). All or nothing: on an error nothing is\n"
    "changed.\n";

const char* const kRegExportHelp =
    "Usage: setlet-machine reg export KEY FILE [/y]\n"
    "Writes KEY with everything below it to FILE as a version 5 .reg file (UTF-16LE).\n"
    "An existing FILE is replaced only with /y.\n";

bool wants_help(const args_t& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h" || a == "/?") return true;
  return false;
}

int fail(const std::string& message) {
  std::cerr << "setlet-machine: " << message << "\n";
  return 1;
}

int usage_error(const std::string& message, const char* help) {
  std::cerr << "setlet-machine: " << message << "\n\n" << help;
  return 2;
}

std::string status_text(long rc) {
  switch (rc) {
    case platform::kErrorFileNotFound:
      return "The system was unable to find the specified registry key or value.";
    case platform::kErrorAccessDenied:
      return "Access is denied.";
    case platform::kErrorBadPathname:
    case platform::kErrorInvalidParameter:
      return "Invalid key name.";
    case platform::kErrorRegistryIoFailed: {
      const std::string problem = platform::registry_store_problem();
      if (!problem.empty()) return problem + ".";
      return "registry error " + std::to_string(rc) + ".";
    }
    default:
      return "registry error " + std::to_string(rc) + ".";
  }
}

// ---------------------------------------------------------------------------------------------

int cmd_init(const args_t& args) {
  if (wants_help(args)) {
    std::cout << "Usage: setlet-machine init\nCreates the machine in $SETLET_ROOT (or the "
                 "default folder), or adds what is missing. Existing files are kept.\n";
    return 0;
  }
  if (!args.empty()) return usage_error("init takes no arguments", kMainHelp);
  std::string error;
  if (!platform::init_machine(&error)) return fail(error);
  // Opening the registry creates its store with the standard keys.
  platform::reg_key key;
  const long rc =
      platform::reg_open_key_utf8(platform::reg_key::predefined(platform::reg_root::local_machine),
                                  "SOFTWARE", platform::kKeyRead, key);
  if (rc != platform::kErrorSuccess) return fail("cannot set up the registry: " + status_text(rc));
  std::cout << platform::machine_root() << "\n";
  return 0;
}

int cmd_info(const args_t& args) {
  if (wants_help(args)) {
    std::cout << "Usage: setlet-machine info\nPrints the machine root, the settings file and "
                 "the drive letters.\n";
    return 0;
  }
  std::cout << "root: " << platform::machine_root() << "\n";
  std::cout << "settings: " << platform::machine_settings_path() << "\n";
  std::cout << "registry: " << platform::registry_store_path() << "\n";
  for (const platform::drive_mapping& d : platform::machine_drives())
    std::cout << "drive " << static_cast<char>(std::toupper(d.letter)) << ": " << d.host << "\n";
  const platform::machine_settings s = platform::current_machine_settings();
  std::cout << "windows: " << s.major_version << "." << s.minor_version << "." << s.build_number
            << (s.is_64bit ? " 64-bit" : " 32-bit") << ", ANSI code page " << s.ansi_code_page
            << ", user " << s.user_name << "\n";
  return 0;
}

int cmd_set(const args_t& args) {
  if (wants_help(args)) {
    std::cout << "Usage: setlet-machine set NAME VALUE\nChanges one machine setting: version, "
                 "build, service_pack, bits, user_language, system_language, ansi_code_page, "
                 "dpi, user_name, computer_name, administrator, runner, opener, "
                 "message_box_answer.\n";
    return 0;
  }
  if (args.size() != 2) return usage_error("set needs NAME and VALUE", kMainHelp);
  if (!platform::write_machine_setting(args[0], args[1]))
    return fail("cannot set \"" + args[0] + "\" (unknown name, or the file cannot be written)");
  return 0;
}

int cmd_path(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kPathHelp;
    return 0;
  }
  bool to_windows = false;
  args_t paths;
  for (const std::string& a : args) {
    if (a == "--windows" || a == "-w")
      to_windows = true;
    else
      paths.push_back(a);
  }
  if (paths.empty()) return usage_error("path needs at least one path", kPathHelp);
  for (const std::string& p : paths)
    std::cout << (to_windows ? platform::host_to_windows_path(p)
                             : platform::windows_to_host_path(p))
              << "\n";
  return 0;
}

// ---------------------------------------------------------------------------------------------
// reg

struct reg_options {
  std::string key;
  std::string value_name;
  bool has_value = false;  // /v or /ve
  bool all_values = false;
  std::string type = "REG_SZ";
  std::string separator = "\\0";
  std::string data;
  bool force = false;
  bool recursive = false;
  uint32_t view = platform::kKeyWow64_64Key;
  args_t rest;
};

bool parse_reg_options(const args_t& args, reg_options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    if (platform::iequals_ascii(a, "/v")) {
      if (!next(o.value_name)) return false;
      o.has_value = true;
    } else if (platform::iequals_ascii(a, "/ve")) {
      o.has_value = true;
      o.value_name.clear();
    } else if (platform::iequals_ascii(a, "/va")) {
      o.all_values = true;
    } else if (platform::iequals_ascii(a, "/t")) {
      if (!next(o.type)) return false;
    } else if (platform::iequals_ascii(a, "/s")) {
      // "/s" is a separator in add and "recursive" in query.
      if (i + 1 < args.size() && args[i + 1][0] != '/')
        o.separator = args[++i];
      else
        o.recursive = true;
    } else if (platform::iequals_ascii(a, "/d")) {
      if (!next(o.data)) return false;
    } else if (platform::iequals_ascii(a, "/f") || platform::iequals_ascii(a, "/y")) {
      o.force = true;
    } else if (platform::iequals_ascii(a, "/reg:32")) {
      o.view = platform::kKeyWow64_32Key;
    } else if (platform::iequals_ascii(a, "/reg:64")) {
      o.view = platform::kKeyWow64_64Key;
    } else if (!a.empty() && a[0] == '/' && a.size() <= 8 && a.find('/', 1) == std::string::npos &&
               a.find('\\') == std::string::npos) {
      error = "unknown option " + a;
      return false;
    } else if (o.key.empty()) {
      o.key = a;
    } else {
      o.rest.push_back(a);
    }
  }
  return true;
}

bool split_key(const std::string& full, platform::reg_key& root, std::string& subkey) {
  const size_t slash = full.find('\\');
  const auto r = platform::reg_root_from_name(full.substr(0, slash));
  if (!r) return false;
  root = platform::reg_key::predefined(*r);
  subkey = slash == std::string::npos ? "" : full.substr(slash + 1);
  while (!subkey.empty() && subkey.back() == '\\') subkey.pop_back();
  return true;
}

const char* type_name(uint32_t type) {
  switch (type) {
    case platform::kRegNone:
      return "REG_NONE";
    case platform::kRegSz:
      return "REG_SZ";
    case platform::kRegExpandSz:
      return "REG_EXPAND_SZ";
    case platform::kRegBinary:
      return "REG_BINARY";
    case platform::kRegDword:
      return "REG_DWORD";
    case platform::kRegDwordBigEndian:
      return "REG_DWORD_BIG_ENDIAN";
    case platform::kRegLink:
      return "REG_LINK";
    case platform::kRegMultiSz:
      return "REG_MULTI_SZ";
    case platform::kRegQword:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN";
  }
}

bool type_from_name(const std::string& name, uint32_t& type) {
  for (uint32_t t :
       {platform::kRegNone, platform::kRegSz, platform::kRegExpandSz, platform::kRegBinary,
        platform::kRegDword, platform::kRegMultiSz, platform::kRegQword}) {
    if (platform::iequals_ascii(name, type_name(t))) {
      type = t;
      return true;
    }
  }
  return false;
}

std::string hex_upper(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

std::string data_text(const platform::reg_value_entry& v) {
  switch (v.type) {
    case platform::kRegSz:
    case platform::kRegExpandSz: {
      std::string text = platform::utf8_from_utf16_bytes(v.data);
      const size_t zero = text.find('\0');
      return zero == std::string::npos ? text : text.substr(0, zero);
    }
    case platform::kRegMultiSz: {
      std::string text = platform::utf8_from_utf16_bytes(v.data);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      std::string out;
      for (char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
      return out;
    }
    case platform::kRegDword:
      if (v.data.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", n);
        return buf;
      }
      break;
    case platform::kRegQword:
      if (v.data.size() == 8) {
        uint64_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%" PRIx64, n);
        return buf;
      }
      break;
  }
  return hex_upper(v.data);
}

void print_value(const platform::reg_value_entry& v) {
  std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << type_name(v.type)
            << "    " << data_text(v) << "\n";
}

bool encode_data(const reg_options& o, uint32_t type, std::string& bytes, std::string& error) {
  auto number = [&](uint64_t limit, uint64_t& n) {
    const std::string d = o.data.empty() ? "0" : o.data;
    char* end = nullptr;
    errno = 0;
    n = std::strtoull(d.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || n > limit || d[0] == '-') {
      error = "invalid number \"" + o.data + "\" for " + type_name(type);
      return false;
    }
    return true;
  };
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
      bytes = platform::utf16_bytes_from_utf8(o.data) + std::string(2, '\0');
      return true;
    case platform::kRegMultiSz: {
      if (o.separator.empty()) {
        error = "the separator given with /s must not be empty";
        return false;
      }
      std::string joined;
      size_t start = 0;
      while (!o.data.empty() && start <= o.data.size()) {
        size_t end = o.data.find(o.separator, start);
        if (end == std::string::npos) end = o.data.size();
        joined += o.data.substr(start, end - start) + std::string(1, '\0');
        start = end + o.separator.size();
        if (end == o.data.size()) break;
      }
      joined += '\0';
      bytes = platform::utf16_bytes_from_utf8(joined);
      return true;
    }
    case platform::kRegDword:
    case platform::kRegQword: {
      uint64_t n = 0;
      const bool dword = type == platform::kRegDword;
      if (!number(dword ? 0xFFFFFFFFull : ~0ull, n)) return false;
      bytes.assign(dword ? 4 : 8, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
      return true;
    }
    default: {
      if (o.data.size() % 2 != 0) {
        error = "binary data needs an even number of hex digits";
        return false;
      }
      bytes.clear();
      for (size_t i = 0; i < o.data.size(); i += 2) {
        const std::string pair = o.data.substr(i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
          error = "invalid hex digits \"" + pair + "\"";
          return false;
        }
        bytes += static_cast<char>(std::stoul(pair, nullptr, 16));
      }
      return true;
    }
  }
}

bool confirm(const std::string& question, bool force) {
  if (force) return true;
  if (!isatty(STDIN_FILENO)) return false;
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int reg_add(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kRegAddHelp;
    return 0;
  }
  reg_options o;
  std::string error;
  if (!parse_reg_options(args, o, error)) return usage_error(error, kRegAddHelp);
  if (o.key.empty() || !o.rest.empty()) return usage_error("reg add needs one KEY", kRegAddHelp);
  platform::reg_key root, key;
  std::string subkey;
  if (!split_key(o.key, root, subkey)) return fail("invalid key name \"" + o.key + "\"");
  uint32_t type = platform::kRegSz;
  if (!type_from_name(o.type, type)) return fail("unknown type \"" + o.type + "\"");
  std::string bytes;
  if (o.has_value && !encode_data(o, type, bytes, error)) return fail(error);
  long rc = platform::reg_create_key_utf8(root, subkey, platform::kKeyAllAccess | o.view, key);
  if (rc != platform::kErrorSuccess) return fail(status_text(rc));
  if (o.has_value) {
    uint32_t old_type;
    std::string old;
    if (platform::reg_get_value_raw(key, o.value_name, old_type, old) == platform::kErrorSuccess &&
        !confirm("Value " + (o.value_name.empty() ? "(Default)" : o.value_name) +
                     " exists, overwrite it",
                 o.force))
      return fail("the value exists; add /f to overwrite it");
    rc = platform::reg_set_value_raw(key, o.value_name, type, bytes);
    if (rc != platform::kErrorSuccess) return fail(status_text(rc));
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// Prints KEY's values and subkey names, or with `recursive` everything below it, depth first
// on a stack of its own (a key may be hundreds of levels deep). Returns the first failure:
// a listing is never cut short quietly.
long query_key(const platform::reg_key& top, const std::string& top_name, bool recursive) {
  struct pending {
    platform::reg_key key;
    std::string name;
  };
  std::vector<pending> stack{{top, top_name}};
  while (!stack.empty()) {
    pending item = std::move(stack.back());
    stack.pop_back();
    std::vector<platform::reg_value_entry> values;
    std::vector<std::string> subkeys;
    long rc = platform::reg_values(item.key, values);
    if (rc == platform::kErrorSuccess) rc = platform::reg_subkey_names(item.key, subkeys);
    if (rc != platform::kErrorSuccess) return rc;
    std::cout << "\n" << item.name << "\n";
    for (const auto& v : values) print_value(v);
    if (!recursive) {
      if (!subkeys.empty()) std::cout << "\n";
      for (const std::string& s : subkeys) std::cout << item.name << "\\" << s << "\n";
      continue;
    }
    for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
      platform::reg_key child;
      rc = platform::reg_open_key_utf8(item.key, *it, platform::kKeyRead, child);
      if (rc == platform::kErrorFileNotFound) continue;  // deleted meanwhile by someone else
      if (rc != platform::kErrorSuccess) return rc;
      stack.push_back({child, item.name + "\\" + *it});
    }
  }
  return platform::kErrorSuccess;
}

int reg_query(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kRegQueryHelp;
    return 0;
  }
  reg_options o;
  std::string error;
  if (!parse_reg_options(args, o, error)) return usage_error(error, kRegQueryHelp);
  if (o.key.empty() || !o.rest.empty())
    return usage_error("reg query needs one KEY", kRegQueryHelp);
  platform::reg_key root, key;
  std::string subkey;
  if (!split_key(o.key, root, subkey)) return fail("invalid key name \"" + o.key + "\"");
  long rc = platform::reg_open_key_utf8(root, subkey, platform::kKeyRead | o.view, key);
  if (rc != platform::kErrorSuccess) return fail(status_text(rc));
  const std::string name = key.name();
  if (o.has_value) {
    platform::reg_value_entry v;
    v.name = o.value_name;
    rc = platform::reg_get_value_raw(key, o.value_name, v.type, v.data);
    if (rc != platform::kErrorSuccess) return fail(status_text(rc));
    std::cout << "\n" << name << "\n";
    print_value(v);
    std::cout << "\n";
    return 0;
  }
  rc = query_key(key, name, o.recursive);
  if (rc != platform::kErrorSuccess) {
    std::cout << std::flush;
    return fail(status_text(rc));
  }
  std::cout << "\n";
  return 0;
}

int reg_delete(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kRegDeleteHelp;
    return 0;
  }
  reg_options o;
  std::string error;
  if (!parse_reg_options(args, o, error)) return usage_error(error, kRegDeleteHelp);
  if (o.key.empty() || !o.rest.empty())
    return usage_error("reg delete needs one KEY", kRegDeleteHelp);
  platform::reg_key root, key;
  std::string subkey;
  if (!split_key(o.key, root, subkey)) return fail("invalid key name \"" + o.key + "\"");
  long rc = platform::reg_open_key_utf8(root, subkey, platform::kKeyAllAccess | o.view, key);
  if (rc != platform::kErrorSuccess) return fail(status_text(rc));
  if (o.has_value || o.all_values) {
    const std::string what =
        o.all_values
            ? "all values of the key"
            : "the value " + (o.value_name.empty() ? std::string("(Default)") : o.value_name);
    if (!confirm("Delete " + what, o.force)) return fail("not confirmed; add /f to delete");
    if (o.all_values) {
      std::vector<platform::reg_value_entry> values;
      platform::reg_transaction tx;
      rc = platform::reg_values(key, values);
      for (const auto& v : values) {
        if (rc != platform::kErrorSuccess) break;
        rc = platform::reg_delete_value_utf8(key, v.name);
      }
      if (rc == platform::kErrorSuccess) rc = tx.commit();
    } else {
      rc = platform::reg_delete_value_utf8(key, o.value_name);
    }
  } else {
    if (subkey.empty()) return fail("a root key cannot be deleted");
    if (!confirm("Permanently delete the registry key " + key.name(), o.force))
      return fail("not confirmed; add /f to delete");
    platform::reg_transaction tx;
    rc = platform::reg_delete_tree(key, "");
    if (rc == platform::kErrorSuccess) rc = platform::reg_delete_key_utf8(key, "", o.view);
    if (rc == platform::kErrorSuccess) rc = tx.commit();
  }
  if (rc != platform::kErrorSuccess) return fail(status_text(rc));
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int reg_import(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kRegImportHelp;
    return 0;
  }
  if (args.size() != 1) return usage_error("reg import needs one FILE", kRegImportHelp);
  std::string error;
  if (!platform::reg_import_file(args[0], error)) return fail(args[0] + ": " + error);
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int reg_export(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kRegExportHelp;
    return 0;
  }
  reg_options o;
  std::string error;
  if (!parse_reg_options(args, o, error)) return usage_error(error, kRegExportHelp);
  if (o.key.empty() || o.rest.size() != 1)
    return usage_error("reg export needs KEY and FILE", kRegExportHelp);
  const std::string& file = o.rest[0];
  if (platform::path_exists(file) && !confirm("File " + file + " exists, overwrite it", o.force))
    return fail(file + " exists; add /y to replace it");
  const long rc = platform::reg_export_file(o.key, file);
  if (rc != platform::kErrorSuccess)
    return fail(rc == platform::kErrorAccessDenied ? "cannot write " + file : status_text(rc));
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int cmd_reg(const args_t& args) {
  if (args.empty() || ((args[0] == "--help" || args[0] == "-h" || args[0] == "/?"))) {
    std::cout << kRegHelp;
    return args.empty() ? 2 : 0;
  }
  const std::string op = args[0];
  const args_t rest(args.begin() + 1, args.end());
  if (platform::iequals_ascii(op, "add")) return reg_add(rest);
  if (platform::iequals_ascii(op, "query")) return reg_query(rest);
  if (platform::iequals_ascii(op, "delete")) return reg_delete(rest);
  if (platform::iequals_ascii(op, "import")) return reg_import(rest);
  if (platform::iequals_ascii(op, "export")) return reg_export(rest);
  return usage_error("unknown reg operation \"" + op + "\"", kRegHelp);
}

}  // namespace

int main(int argc, char** argv) {
  args_t args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kMainHelp;
    return 2;
  }
  const std::string command = args[0];
  const args_t rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kMainHelp;
    return 0;
  }
  if (command == "--version") {
    std::cout << "setlet-machine " << SETLET_VERSION << "\n";
    return 0;
  }
  if (command == "init") return cmd_init(rest);
  if (command == "info") return cmd_info(rest);
  if (command == "set") return cmd_set(rest);
  if (command == "path") return cmd_path(rest);
  if (command == "reg") return cmd_reg(rest);
  return usage_error("unknown command \"" + command + "\"", kMainHelp);
}
