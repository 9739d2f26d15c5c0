// setlet-machine: sets up and inspects the emulated Windows machine that Setlet scripts run
// against: its folder, path translation and registry (in the manner of reg.exe and regedit).

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "modules/path_variables.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/regfile.h"
#include "platform/registry.h"
#include "platform/text.h"

#ifndef SETLET_VERSION
// Fallback used when the build defines no version; --version prints it.
#define SETLET_VERSION "0"
#endif

namespace {

namespace fs = std::filesystem;
using args_t = std::vector<std::string>;

// Printed to standard output for help. When no arguments are given it goes to standard error with
// exit status 2, and usage_error prints it after its message.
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
    "  path TEXT...         print the host path of each Windows path, after expanding\n"
    "                       %VAR% and the folder names scripts use (%CSIDL_APPDATA%, ...)\n"
    "  path --expand TEXT...        print each text expanded as a script's path would be\n"
    "  path --windows HOST_PATH...  print the Windows path of each host path\n"
    "  reg add|query|delete|import|export ...   the registry, like Windows' reg.exe\n"
    "  snapshot NAME        record the registry and drive C: under NAME\n"
    "  diff NAME [NAME2]    what changed since snapshot NAME (or between two snapshots)\n"
    "  reset                take the machine back to a fresh one\n"
    "\n"
    "Run 'setlet-machine COMMAND --help' for the arguments of a command.\n"
    "Options: --help, --version\n";

const char* const kPathHelp =
    "Usage: setlet-machine path TEXT...\n"
    "       setlet-machine path --expand TEXT...\n"
    "       setlet-machine path --windows HOST_PATH...\n"
    "Translates paths between the emulated machine and the host. A TEXT is first expanded as\n"
    "a script's path is: one folder name such as %Tarnsafe%, %desktop%, %publicdesktop% or\n"
    "%CSIDL_APPDATA%, else environment variables (%TEMP%, %ProgramFiles%, ...). --expand\n"
    "prints that Windows path; without it the host path is printed. Drive letters map\n"
    "through the machine's dosdevices links; names are looked up without regard to case.\n";

const char* const kRegHelp =
    "Usage: setlet-machine reg OPERATION [ARGUMENTS]\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f] [/reg:32|/reg:64]\n"
    "  reg query KEY [/v NAME | /ve] [/s] [/reg:32|/reg:64]\n"
    "  reg delete KEY [/v NAME | /ve | /va] [/f] [/reg:32|/reg:64]\n"
    "  reg import FILE|-\n"
    "  reg export KEY FILE|- [/y]\n"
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
    "       setlet-machine reg import -      (reads the file from standard input)\n"
    "Applies a .reg file (\"Windows Registry Editor Version 5.00\" in UTF-16 or UTF-8, or\n"
    "\"REGEDIT4\" in the machine's ANSI code page). All or nothing: on an error nothing is\n"
    "changed.\n";

const char* const kRegExportHelp =
    "Usage: setlet-machine reg export KEY FILE [/y]\n"
    "       setlet-machine reg export KEY -  (writes the file to standard output)\n"
    "Writes KEY with everything below it to FILE as a version 5 .reg file (UTF-16LE).\n"
    "An existing FILE is replaced only with /y.\n";

// A help flag anywhere in the arguments wins. For example, "reg add HKCU\X /v a /?" prints the
// help of reg add and changes nothing.
bool wants_help(const args_t& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h" || a == "/?") return true;
  return false;
}

// Status 1 is for failures met while running a valid command.
int fail(const std::string& message) {
  std::cerr << "setlet-machine: " << message << "\n";
  return 1;
}

// Status 2 is for malformed command lines; the command's help follows the message.
int usage_error(const std::string& message, const char* help) {
  std::cerr << "setlet-machine: " << message << "\n\n" << help;
  return 2;
}

// Turns a registry status into reg.exe-style wording. For kErrorRegistryIoFailed, the store's own
// description is used when it has one; other codes fall back to their number.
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
  // init_machine creates the folders and settings, or adds what is missing.
  if (!platform::init_machine(&error)) return fail(error);
  // Opening the registry creates its store with the standard keys.
  platform::reg_key key;
  // Opening HKLM\SOFTWARE read-only is enough, and its status tells whether the registry is
  // usable.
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
  // write_machine_setting gives false both for an unknown name and for an unwritable file, so the
  // message names both causes.
  if (!platform::write_machine_setting(args[0], args[1]))
    return fail("cannot set \"" + args[0] + "\" (unknown name, or the file cannot be written)");
  return 0;
}

int cmd_path(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kPathHelp;
    return 0;
  }
  // The flags may stand anywhere among the arguments; every other argument is a path.
  bool to_windows = false, expand_only = false;
  args_t paths;
  for (const std::string& a : args) {
    if (a == "--windows" || a == "-w")
      to_windows = true;
    else if (a == "--expand" || a == "-e")
      expand_only = true;
    else
      paths.push_back(a);
  }
  if (paths.empty()) return usage_error("path needs at least one path", kPathHelp);
  if (to_windows && expand_only)
    return usage_error("--windows and --expand exclude each other", kPathHelp);
  for (const std::string& p : paths) {
    if (to_windows) {
      std::cout << platform::host_to_windows_path(p) << "\n";
      continue;
    }
    // Expanded as the script's path is; the machine's variables come from its settings.
    const std::string expanded = os::expand_path_variables(p);
    // Without --expand, the expanded Windows path is turned into a host path through the drive
    // links. For example, "%TEMP%\a.txt" is first expanded to the machine's temp folder, then
    // mapped under the root.
    std::cout << (expand_only ? expanded : platform::windows_to_host_path(expanded)) << "\n";
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// reg

struct reg_options {
  std::string key;
  std::string value_name;
  bool has_value = false;  // /v or /ve
  // Set by /va: delete every value of the key.
  bool all_values = false;
  std::string type = "REG_SZ";
  // The default separator is the two characters backslash and zero, looked for as text in DATA, as
  // with reg.exe.
  std::string separator = "\\0";
  std::string data;
  // Set by either /f or /y; add and delete read it as /f, export as /y.
  bool force = false;
  // Set by a /s that has no following value to take as a separator.
  bool recursive = false;
  // The 64-bit view is used unless /reg:32 is given.
  uint32_t view = platform::kKeyWow64_64Key;
  // Positional arguments after KEY; export takes the first as FILE, and the other operations
  // refuse any.
  args_t rest;
};

bool parse_reg_options(const args_t& args, reg_options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option as its value. When the option is the last argument, it
    // fails with a message naming that option.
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

// "HKLM\SOFTWARE\X\" gives HKLM and "SOFTWARE\X", since trailing backslashes are dropped. A bare
// "HKCU" gives an empty subkey. An unknown root name fails.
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

// Only the seven types reg add accepts are matched, without regard to case. REG_LINK and
// REG_DWORD_BIG_ENDIAN have display names but cannot be chosen.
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

// Two upper-case hex digits per byte, no separators: bytes 0A FF become "0AFF".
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
      // Text stops at the first zero, so a stored terminator or trailing garbage is not shown.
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
      // Only data of exactly 4 bytes is read as a number (little-endian: 01 00 00 00 prints 0x1).
      // Any other size falls through to the hex dump.
      if (v.data.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", n);
        return buf;
      }
      break;
    case platform::kRegQword:
      // The same for REG_QWORD, which needs exactly 8 bytes.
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
    // An empty /d means 0.
    const std::string d = o.data.empty() ? "0" : o.data;
    char* end = nullptr;
    errno = 0;
    n = std::strtoull(d.c_str(), &end, 0);
    // Base 0 accepts decimal, 0x hex and leading-zero octal. Refused are trailing characters,
    // overflow (errno), values above the type's limit, and a leading '-', which strtoull would
    // otherwise wrap to a huge value.
    if (errno != 0 || *end != '\0' || n > limit || d[0] == '-') {
      error = "invalid number \"" + o.data + "\" for " + type_name(type);
      return false;
    }
    return true;
  };
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
      // UTF-16 text plus two zero bytes for the terminator.
      bytes = platform::utf16_bytes_from_utf8(o.data) + std::string(2, '\0');
      return true;
    case platform::kRegMultiSz: {
      if (o.separator.empty()) {
        error = "the separator given with /s must not be empty";
        return false;
      }
      std::string joined;
      size_t start = 0;
      // Each piece gets a zero, and the list gets a final zero. "a,b" with separator "," becomes
      // a\0b\0\0, and empty data becomes only the final zero. A trailing separator yields one
      // extra empty string.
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
      // Stored little-endian: 0x1234 as REG_DWORD becomes 34 12 00 00.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
      return true;
    }
    // REG_BINARY and REG_NONE take pairs of hex digits in either case: "0aFF" becomes 0A FF, and
    // empty data gives an empty value.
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

// With /f the question is skipped. When standard input is no terminal, the answer is no, so
// scripts never block. Any answer starting with y or Y counts as yes.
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
  // The data is checked before the key is created, so bad data leaves the registry untouched.
  if (o.has_value && !encode_data(o, type, bytes, error)) return fail(error);
  // The view flag is joined to the access mask, so the key is created in the chosen view.
  long rc = platform::reg_create_key_utf8(root, subkey, platform::kKeyAllAccess | o.view, key);
  if (rc != platform::kErrorSuccess) return fail(status_text(rc));
  if (o.has_value) {
    // A value that already exists is overwritten only with /f or a yes at the terminal.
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
  // Children are pushed in reverse, so they pop in the order reg_subkey_names gave. For subkeys A,
  // B and C, key A and all below it print before B.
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
    // Subkey names are read only when the values were read.
    if (rc == platform::kErrorSuccess) rc = platform::reg_subkey_names(item.key, subkeys);
    if (rc != platform::kErrorSuccess) return rc;
    std::cout << "\n" << item.name << "\n";
    for (const auto& v : values) print_value(v);
    // Without /s, only the direct subkeys' full names are listed, after a blank line.
    if (!recursive) {
      if (!subkeys.empty()) std::cout << "\n";
      for (const std::string& s : subkeys) std::cout << item.name << "\\" << s << "\n";
      continue;
    }
    for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
      platform::reg_key child;
      rc = platform::reg_open_key_utf8(item.key, *it, platform::kKeyRead, child);
      // A subkey that has vanished since its name was listed is skipped rather than failing the
      // whole listing.
      if (rc == platform::kErrorFileNotFound) continue;  // deleted meanwhile by someone else
      if (rc != platform::kErrorSuccess) return rc;
      stack.push_back({child, item.name + "\\" + *it});
    }
  }
  return platform::kErrorSuccess;
}

// A key that a 32-bit program finds in its own view only (or the reverse) is a common surprise:
// say on stderr where the key is.
void hint_other_view(const platform::reg_key& root, const std::string& subkey, uint32_t view) {
  // Called only after a miss. It opens the same path in the other view and says nothing when that
  // fails too.
  const bool asked_64 = view == platform::kKeyWow64_64Key;
  platform::reg_key other;
  const uint32_t other_view = asked_64 ? platform::kKeyWow64_32Key : platform::kKeyWow64_64Key;
  if (platform::reg_open_key_utf8(root, subkey, platform::kKeyRead | other_view, other) !=
      platform::kErrorSuccess)
    return;
  std::cerr << "setlet-machine: hint: the key exists in the " << (asked_64 ? "32" : "64")
            << "-bit view (" << other.name() << "); add /reg:" << (asked_64 ? "32" : "64")
            << (asked_64 ? " to see what the program (a 32-bit process) sees" : "") << "\n";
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
  // The hint goes to standard error before the failure message.
  if (rc == platform::kErrorFileNotFound) hint_other_view(root, subkey, o.view);
  if (rc != platform::kErrorSuccess) return fail(status_text(rc));
  // The name of the key as opened, used as the heading of the listing.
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
    // Standard output is flushed first, so the partial listing appears before the error on
    // standard error.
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
  // Opened with all access in the chosen view, since every branch below deletes through this
  // handle.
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
      // The value deletions share one transaction that is committed only when all of them
      // succeeded.
      platform::reg_transaction tx;
      rc = platform::reg_values(key, values);
      for (const auto& v : values) {
        // Checking rc before each deletion stops at the first failure, including a failure to list
        // the values.
        if (rc != platform::kErrorSuccess) break;
        rc = platform::reg_delete_value_utf8(key, v.name);
      }
      if (rc == platform::kErrorSuccess) rc = tx.commit();
    } else {
      rc = platform::reg_delete_value_utf8(key, o.value_name);
    }
  } else {
    // An empty subkey means KEY was a root such as HKLM.
    if (subkey.empty()) return fail("a root key cannot be deleted");
    if (!confirm("Permanently delete the registry key " + key.name(), o.force))
      return fail("not confirmed; add /f to delete");
    platform::reg_transaction tx;
    // Everything below the key is deleted first, then the key itself in the chosen view. The
    // transaction is committed only when both steps succeed.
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
  if (args[0] == "-") {
    // The whole of standard input, as a file's bytes.
    const std::string bytes(std::istreambuf_iterator<char>(std::cin), {});
    if (!platform::reg_import_text(bytes, error)) return fail("standard input: " + error);
  } else if (!platform::reg_import_file(args[0], error)) {
    return fail(args[0] + ": " + error);
  }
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
  if (file == "-") {
    std::string bytes;
    const long rc = platform::reg_export_text(o.key, bytes);
    if (rc != platform::kErrorSuccess) return fail(status_text(rc));
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    // The stream's state after the flush tells whether the write failed, for example on a closed
    // pipe.
    return std::cout ? 0 : fail("cannot write to standard output");
  }
  // An existing FILE is replaced only with /y or a yes at the terminal.
  if (platform::path_exists(file) && !confirm("File " + file + " exists, overwrite it", o.force))
    return fail(file + " exists; add /y to replace it");
  const long rc = platform::reg_export_file(o.key, file);
  if (rc != platform::kErrorSuccess)
    return fail(rc == platform::kErrorAccessDenied ? "cannot write " + file : status_text(rc));
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int cmd_reg(const args_t& args) {
  // With no arguments the help still goes to standard output, but with status 2.
  if (args.empty() || ((args[0] == "--help" || args[0] == "-h" || args[0] == "/?"))) {
    std::cout << kRegHelp;
    return args.empty() ? 2 : 0;
  }
  const std::string op = args[0];
  const args_t rest(args.begin() + 1, args.end());
  // Operation names are matched without regard to case, as reg.exe does.
  if (platform::iequals_ascii(op, "add")) return reg_add(rest);
  if (platform::iequals_ascii(op, "query")) return reg_query(rest);
  if (platform::iequals_ascii(op, "delete")) return reg_delete(rest);
  if (platform::iequals_ascii(op, "import")) return reg_import(rest);
  if (platform::iequals_ascii(op, "export")) return reg_export(rest);
  return usage_error("unknown reg operation \"" + op + "\"", kRegHelp);
}

// ---------------------------------------------------------------------------------------------
// Snapshots: the registry (HKLM and HKCU as stored; HKCR is a view of them) and the C: drive,
// kept as a text file in the machine's snapshots folder and compared with the machine later.

const char* const kSnapshotHeader = "setlet-machine snapshot 1";

const char* const kSnapshotHelp =
    "Usage: setlet-machine snapshot NAME\n"
    "Records the machine's registry and the files and folders of its C: drive under NAME\n"
    "(a plain name, no path separators), in the snapshots folder of the machine root. An\n"
    "existing snapshot of that name is replaced.\n";

const char* const kDiffHelp =
    "Usage: setlet-machine diff [--registry | --files] NAME [NAME2]\n"
    "Shows what changed between snapshot NAME and the machine now (or snapshot NAME2):\n"
    "registry keys and values added, changed and removed as a .reg file that makes the change,\n"
    "then the files and folders of the C: drive, one a line: 'added', 'changed' or 'removed'\n"
    "and the Windows path (a folder's ends in a backslash).\n"
    "  --registry  only the registry part;  --files  only the files part\n";

const char* const kResetHelp =
    "Usage: setlet-machine reset [--keep-settings]\n"
    "Takes the machine back to a fresh one: removes its drive C:, drive links, registry, named\n"
    "objects and (without --keep-settings) its settings file, then sets it up again.\n"
    "Snapshots and any other file in the root are kept. A Wine prefix is never reset.\n";

struct file_record {
  // The path is stored as the Windows path, not the host path.
  std::string path;  // Windows path; a folder's ends in a backslash
  bool folder = false;
  // The size stays 0 for folders and for links.
  uint64_t size = 0;
  // FNV-1a of the file's bytes, or of a link's target text; 0 for folders.
  uint64_t hash = 0;
};

struct key_record {
  std::string name;
  std::map<std::string, platform::reg_value_entry> values;  // by upper-cased name
};

struct machine_state {
  std::map<std::string, key_record> keys;    // by upper-cased full name
  std::map<std::string, file_record> files;  // by upper-cased path
};

// Upper-cases byte by byte to make map keys, so names that differ only in case, such as "Software"
// and "SOFTWARE", share one entry.
std::string folded(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Snapshot fields are tab-separated; bytes that would break a line or a field are written
// as %XX.
std::string escape_field(const std::string& text) {
  std::string out;
  char buf[4];
  for (unsigned char c : text) {
    // Control bytes, '%' and DEL become %XX: a tab becomes %09 and '%' becomes %25. No field can
    // then hold a tab or a line break.
    if (c < 0x20 || c == '%' || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool unescape_field(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Every '%' needs two hex digits after it, so "%4" at the end of a field is refused.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    out += static_cast<char>(std::stoul(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return true;
}

// Splits on every tab, keeping empty fields: "a\t\tb" gives "a", "" and "b". An empty line gives
// one empty field, so f[0] always exists.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Reads one root's keys and values, depth first on a stack of its own.
long collect_registry(platform::reg_root root, machine_state& state) {
  platform::reg_key top;
  // The root itself, in the 64-bit view, starts the walk; subkeys are opened in the same view.
  long rc = platform::reg_open_key_utf8(platform::reg_key::predefined(root), "",
                                        platform::kKeyRead | platform::kKeyWow64_64Key, top);
  if (rc != platform::kErrorSuccess) return rc;
  std::vector<std::pair<platform::reg_key, std::string>> stack{
      {top, platform::reg_root_name(root)}};
  while (!stack.empty()) {
    auto [key, name] = std::move(stack.back());
    stack.pop_back();
    std::vector<platform::reg_value_entry> values;
    std::vector<std::string> subkeys;
    rc = platform::reg_values(key, values);
    if (rc == platform::kErrorSuccess) rc = platform::reg_subkey_names(key, subkeys);
    if (rc != platform::kErrorSuccess) return rc;
    // A key's entry is found by its upper-cased name, and the name keeps the case last read.
    key_record& record = state.keys[folded(name)];
    record.name = name;
    for (platform::reg_value_entry& v : values) record.values[folded(v.name)] = std::move(v);
    for (const std::string& s : subkeys) {
      platform::reg_key child;
      rc = platform::reg_open_key_utf8(key, s, platform::kKeyRead | platform::kKeyWow64_64Key,
                                       child);
      // A subkey gone since its name was listed is skipped.
      if (rc == platform::kErrorFileNotFound) continue;
      if (rc != platform::kErrorSuccess) return rc;
      stack.push_back({child, name + "\\" + s});
    }
  }
  return platform::kErrorSuccess;
}

// FNV-1a of a file's bytes (of a link's target for a link): enough to tell a changed file.
bool hash_file(const fs::path& path, bool link, uint64_t& hash, std::string& error) {
  // These are the standard 64-bit FNV-1a offset basis and prime.
  hash = 0xcbf29ce484222325ull;
  auto add = [&](const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(data[i]);
      hash *= 0x100000001b3ull;
    }
  };
  if (link) {
    std::error_code ec;
    // A link's target text is hashed, so retargeting a link shows as changed even though its size
    // stays 0.
    const std::string target = fs::read_symlink(path, ec).string();
    add(target.data(), target.size());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path.string();
    return false;
  }
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) add(buf, static_cast<size_t>(in.gcount()));
  return true;
}

bool collect_files(machine_state& state, std::string& error) {
  const fs::path drive = fs::path(platform::machine_root()) / "drive_c";
  std::error_code ec;
  // With directory_options::none, folder links are not descended, so a link leading out of drive
  // C: is recorded but not walked.
  fs::recursive_directory_iterator it(drive, fs::directory_options::none, ec), end;
  if (ec) {
    error = "cannot read " + drive.string() + ": " + ec.message();
    return false;
  }
  // increment(ec) reports an unreadable folder as an error instead of throwing.
  for (; it != end; it.increment(ec)) {
    if (ec) {
      error = "cannot read " + drive.string() + ": " + ec.message();
      return false;
    }
    const fs::directory_entry& entry = *it;
    file_record r;
    const bool link = entry.is_symlink(ec);
    // A link is never a folder here, even when it points to one. It is recorded as a file with its
    // target hashed.
    r.folder = !link && entry.is_directory(ec);
    r.path = platform::host_to_windows_path(entry.path().string());
    if (r.folder) {
      r.path += '\\';
    } else {
      r.size = link ? 0 : entry.file_size(ec);
      if (ec) r.size = 0;
      if (!hash_file(entry.path(), link || !entry.is_regular_file(ec), r.hash, error)) return false;
    }
    state.files[folded(r.path)] = std::move(r);
  }
  return true;
}

bool collect_machine(machine_state& state, std::string& error) {
  // The machine is set up first, so a missing one is created before it is read.
  if (!platform::init_machine(&error)) return false;
  // HKCR is left out: it is a view of these two roots.
  for (platform::reg_root root :
       {platform::reg_root::local_machine, platform::reg_root::current_user}) {
    const long rc = collect_registry(root, state);
    if (rc != platform::kErrorSuccess) {
      error = "cannot read the registry: " + status_text(rc);
      return false;
    }
  }
  return collect_files(state, error);
}

// Each key is written as a K line followed by its V lines (name, type, data in hex), and each path
// as a D or F line, with size and hash for F. The maps are ordered by folded name, so the same
// state always gives the same text.
std::string snapshot_text(const machine_state& state) {
  std::ostringstream out;
  out << kSnapshotHeader << "\n";
  for (const auto& [_, key] : state.keys) {
    out << "K\t" << escape_field(key.name) << "\n";
    for (const auto& [__, v] : key.values)
      out << "V\t" << escape_field(v.name) << "\t" << v.type << "\t" << hex_upper(v.data) << "\n";
  }
  for (const auto& [_, f] : state.files) {
    out << (f.folder ? "D\t" : "F\t") << escape_field(f.path);
    if (!f.folder) out << "\t" << f.size << "\t" << f.hash;
    out << "\n";
  }
  return out.str();
}

bool parse_number(const std::string& text, uint64_t& n) {
  // Digits only, at most 20. The errno check catches 20-digit values above 2^64 − 1, such as
  // 18446744073709551616.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  n = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

bool parse_hex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    out += static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16));
  }
  return true;
}

// Reads a snapshot file; a damaged one is refused with the line at fault.
bool parse_snapshot(std::istream& in, machine_state& state, std::string& error) {
  std::string line;
  size_t number = 1;
  if (!std::getline(in, line) || line != kSnapshotHeader) {
    error = "not a snapshot of this program";
    return false;
  }
  // V lines belong to the most recent K line; a V line before any K line is damage.
  key_record* key = nullptr;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> f = split_tabs(line);
    bool ok = false;
    std::string text;
    // Each kind needs its exact field count and well-formed escapes. Anything else, an empty line
    // included, ends the read with that line's number.
    if (f[0] == "K" && f.size() == 2 && unescape_field(f[1], text)) {
      key = &state.keys[folded(text)];
      key->name = text;
      ok = true;
    } else if (f[0] == "V" && f.size() == 4 && key && unescape_field(f[1], text)) {
      platform::reg_value_entry v;
      uint64_t type = 0;
      v.name = text;
      ok = parse_number(f[2], type) && type <= 0xFFFFFFFFu && parse_hex(f[3], v.data);
      v.type = static_cast<uint32_t>(type);
      if (ok) key->values[folded(v.name)] = std::move(v);
    } else if (f[0] == "D" && f.size() == 2 && unescape_field(f[1], text)) {
      file_record r;
      r.path = text;
      r.folder = true;
      state.files[folded(text)] = std::move(r);
      ok = true;
    } else if (f[0] == "F" && f.size() == 4 && unescape_field(f[1], text)) {
      file_record r;
      r.path = text;
      ok = parse_number(f[2], r.size) && parse_number(f[3], r.hash);
      if (ok) state.files[folded(text)] = std::move(r);
    }
    if (!ok) {
      error = "damaged at line " + std::to_string(number);
      return false;
    }
  }
  return true;
}

bool valid_snapshot_name(const std::string& name) {
  // A leading dot keeps names apart from the hidden ".NAME.partial" files, and diff would read a
  // leading '-' as an option. Separators and control bytes are refused, so the name cannot leave
  // the snapshots folder.
  if (name.empty() || name.size() > 200 || name == "." || name == ".." || name[0] == '.' ||
      name[0] == '-')
    return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
  return true;
}

fs::path snapshot_folder() {
  return fs::path(platform::machine_root()) / "snapshots";
}

fs::path snapshot_file(const std::string& name) {
  return snapshot_folder() / (name + ".snapshot");
}

int cmd_snapshot(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kSnapshotHelp;
    return 0;
  }
  if (args.size() != 1) return usage_error("snapshot needs one NAME", kSnapshotHelp);
  const std::string& name = args[0];
  if (!valid_snapshot_name(name))
    return fail("\"" + name + "\" is no snapshot name (a plain name without path separators)");
  machine_state state;
  std::string error;
  if (!collect_machine(state, error)) return fail(error);
  std::error_code ec;
  // The folder is made on first use.
  fs::create_directories(snapshot_folder(), ec);
  if (ec) return fail("cannot create " + snapshot_folder().string() + ": " + ec.message());
  // Written beside the old one and renamed over it, so a failed write keeps the old snapshot.
  const fs::path target = snapshot_file(name);
  const fs::path temporary = snapshot_folder() / ("." + name + ".partial");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << snapshot_text(state);
    out.flush();
    if (!out) {
      fs::remove(temporary, ec);
      return fail("cannot write " + temporary.string());
    }
  }
  // The rename replaces an existing snapshot of that name in one step.
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return fail("cannot write " + target.string());
  }
  std::cout << "Snapshot " << name << ": " << state.keys.size() << " registry keys, "
            << state.files.size() << " files and folders.\n";
  return 0;
}

bool load_snapshot(const std::string& name, machine_state& state, std::string& error) {
  if (!valid_snapshot_name(name)) {
    error = "\"" + name + "\" is no snapshot name (a plain name without path separators)";
    return false;
  }
  std::ifstream in(snapshot_file(name), std::ios::binary);
  if (!in) {
    error = "no snapshot named \"" + name + "\" (see 'setlet-machine snapshot')";
    return false;
  }
  if (!parse_snapshot(in, state, error)) {
    error = "snapshot " + name + " is " + error;
    return false;
  }
  return true;
}

std::string reg_line(const platform::reg_value_entry& v) {
  std::string line = platform::reg_value_line(v);
  // Each CRLF in the line from reg_value_line becomes LF, matching the rest of the diff's LF text.
  for (size_t p; (p = line.find("\r\n")) != std::string::npos;) line.erase(p, 1);
  return line;
}

// The default value is removed with @=-. Other names are quoted with backslashes before '\' and
// '"', so a"b gives "a\"b"=-.
std::string value_removed_line(const std::string& name) {
  if (name.empty()) return "@=-";
  std::string line = "\"";
  for (char c : name) {
    if (c == '\\' || c == '"') line += '\\';
    line += c;
  }
  return line + "\"=-";
}

// The registry part: a version 5 .reg text that takes `before` to `after`.
std::string registry_diff(const machine_state& before, const machine_state& after) {
  std::ostringstream out;
  // First the keys that are gone, with their names as they were stored before.
  for (const auto& [id, key] : before.keys) {
    if (after.keys.count(id)) continue;
    // A removed key goes with its parent when that is removed too.
    const size_t slash = id.rfind('\\');
    const std::string parent = slash == std::string::npos ? "" : id.substr(0, slash);
    if (!parent.empty() && before.keys.count(parent) && !after.keys.count(parent)) continue;
    out << "[-" << key.name << "]\n\n";
  }
  // Then every key that now exists, with its new or changed values and the values it lost.
  for (const auto& [id, key] : after.keys) {
    const auto old = before.keys.find(id);
    std::ostringstream lines;
    for (const auto& [vid, v] : key.values) {
      if (old != before.keys.end()) {
        const auto was = old->second.values.find(vid);
        // The same type and data count as unchanged; a change in the case of the name alone is not
        // shown.
        if (was != old->second.values.end() && was->second.type == v.type &&
            was->second.data == v.data)
          continue;
      }
      lines << reg_line(v) << "\n";
    }
    if (old != before.keys.end())
      for (const auto& [vid, v] : old->second.values)
        if (!key.values.count(vid)) lines << value_removed_line(v.name) << "\n";
    // An unchanged existing key is omitted. A new key is printed even with no values, so the .reg
    // file creates it.
    if (old != before.keys.end() && lines.str().empty()) continue;
    out << "[" << key.name << "]\n" << lines.str() << "\n";
  }
  const std::string body = out.str();
  // The .reg header is written only when there is some change.
  return body.empty() ? "" : "Windows Registry Editor Version 5.00\n\n" + body;
}

std::string files_diff(const machine_state& before, const machine_state& after) {
  std::ostringstream out;
  // One walk over both sorted maps gives the lines in path order.
  auto b = before.files.begin(), a = after.files.begin();
  while (b != before.files.end() || a != after.files.end()) {
    // Maps order by folded path, so comparing keys merges the two lists. A path present only
    // before is removed, only after is added, and in both it is compared.
    if (a == after.files.end() || (b != before.files.end() && b->first < a->first)) {
      out << "removed " << b->second.path << "\n";
      ++b;
    } else if (b == before.files.end() || a->first < b->first) {
      out << "added " << a->second.path << "\n";
      ++a;
    } else {
      const file_record &x = b->second, &y = a->second;
      // A file turned folder (or the reverse), a new size or a new hash marks the path as changed.
      if (x.folder != y.folder || x.size != y.size || x.hash != y.hash)
        out << "changed " << y.path << "\n";
      ++a, ++b;
    }
  }
  return out.str();
}

int cmd_diff(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kDiffHelp;
    return 0;
  }
  bool registry = true, files = true;
  args_t names;
  for (const std::string& a : args) {
    if (a == "--registry")
      files = false;
    else if (a == "--files")
      registry = false;
    else if (!a.empty() && a[0] == '-')
      return usage_error("unknown option " + a, kDiffHelp);
    else
      names.push_back(a);
  }
  // --registry together with --files would leave nothing to show, so it is refused.
  if (names.empty() || names.size() > 2 || (!registry && !files))
    return usage_error("diff needs NAME [NAME2] and at most one of --registry and --files",
                       kDiffHelp);
  machine_state before, after;
  std::string error;
  if (!load_snapshot(names[0], before, error)) return fail(error);
  // With one name, the snapshot is compared with the machine as it is now, collected fresh.
  if (names.size() == 2 ? !load_snapshot(names[1], after, error) : !collect_machine(after, error))
    return fail(error);
  const std::string reg = registry ? registry_diff(before, after) : "";
  const std::string file_lines = files ? files_diff(before, after) : "";
  std::cout << reg << file_lines;
  return 0;
}

// What a fresh machine is made of in the root; nothing else there is touched.
const char* const kMachineEntries[] = {
    "drive_c",         "dosdevices",      "registry.db",     "registry.db-journal",
    "registry.db-wal", "registry.db-shm", "setlet.ini.lock", "objects"};

int cmd_reset(const args_t& args) {
  if (wants_help(args)) {
    std::cout << kResetHelp;
    return 0;
  }
  bool keep_settings = false;
  for (const std::string& a : args) {
    if (a == "--keep-settings")
      keep_settings = true;
    else
      return usage_error("unknown argument " + a, kResetHelp);
  }
  const fs::path root = platform::machine_root();
  std::error_code ec;
  // A Wine prefix keeps its registry in these files: its drive is a real installation.
  for (const char* wine : {"system.reg", "user.reg", "userdef.reg"})
    if (fs::exists(root / wine, ec))
      return fail(root.string() + " is a Wine prefix (it has " + wine + "); it is not reset");
  // A root that exists but has neither setlet.ini nor registry.db is refused, so a mistaken
  // SETLET_ROOT is not emptied. A root that does not exist yet is simply created by init.
  if (fs::exists(root, ec) && !fs::exists(root / "setlet.ini", ec) &&
      !fs::exists(root / "registry.db", ec))
    return fail(root.string() + " holds no machine (no setlet.ini or registry.db); nothing reset");
  std::vector<std::string> entries(std::begin(kMachineEntries), std::end(kMachineEntries));
  if (!keep_settings) entries.push_back("setlet.ini");
  for (const std::string& entry : entries) {
    // remove_all removes links themselves, never what they point to (z: is the host's /).
    fs::remove_all(root / entry, ec);
    if (ec) return fail("cannot remove " + (root / entry).string() + ": " + ec.message());
  }
  // The settings are reloaded, so the re-init that follows reads the kept setlet.ini, or the
  // defaults when it was removed.
  platform::reload_machine_settings();
  // Sets the machine up again and prints its root, as init does.
  return cmd_init({});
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
  // Top-level names are matched exactly; "help" works here as a command too.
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
  if (command == "snapshot") return cmd_snapshot(rest);
  if (command == "diff") return cmd_diff(rest);
  if (command == "reset") return cmd_reset(rest);
  return usage_error("unknown command \"" + command + "\"", kMainHelp);
}
