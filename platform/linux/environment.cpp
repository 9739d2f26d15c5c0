/*
 * Emulates a Windows process environment. get_environment_variable looks a name up first in an
 * overlay filled by set_environment_variable, then in a fixed Windows-style set built from machine
 * settings and special folders, then in the host's own environment. Names match without regard to
 * case through fold_case. expand_environment_strings replaces each %name% with the result of that
 * lookup.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/special_folders.h"
#include "platform/text.h"

extern char** environ;

namespace platform {
namespace {

std::mutex g_overlay_lock;
// Keyed by the folded name, each entry holds the name as it was given and its value; a nullopt
// value marks a removed variable.
std::map<std::string, std::pair<std::string, std::optional<std::string>>> g_overlay;  // by fold

std::string folder(int csidl) {
  std::string path;
  special_folder_path(csidl, false, path);
  return path;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> machine_environment() {
  const machine_settings s = current_machine_settings();
  const std::string profile = folder(kCsidlProfile);
  const std::string local = folder(kCsidlLocalAppData);
  const std::string pf32 = s.is_64bit ? "C:\\Program Files (x86)" : "C:\\Program Files";
  const std::string user = utf8_to_ansi(s.user_name);
  const std::string computer = utf8_to_ansi(s.computer_name);
  // HOMEPATH is the profile path without its first two characters, the drive letter and colon:
  // "C:\Users\x" gives "\Users\x".
  std::vector<std::pair<std::string, std::string>> vars = {
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"APPDATA", folder(kCsidlAppData)},
      {"CommonProgramFiles", pf32 + "\\Common Files"},
      {"COMPUTERNAME", computer},
      {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", profile.substr(2)},
      {"LOCALAPPDATA", local},
      {"NUMBER_OF_PROCESSORS", std::to_string(std::max(1u, std::thread::hardware_concurrency()))},
      {"OS", "Windows_NT"},
      {"Path",
       "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem;"
       "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\"},
      {"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
      {"PROCESSOR_ARCHITECTURE", "x86"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", pf32},
      {"PUBLIC", "C:\\Users\\Public"},
      {"SystemDrive", "C:"},
      {"SystemRoot", "C:\\Windows"},
      {"TEMP", local + "\\Temp"},
      {"TMP", local + "\\Temp"},
      {"USERDOMAIN", computer},
      {"USERNAME", user},
      {"USERPROFILE", profile},
      {"windir", "C:\\Windows"},
  };
  if (s.is_64bit) {
    vars.push_back({"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files"});
    vars.push_back({"CommonProgramW6432", "C:\\Program Files\\Common Files"});
    vars.push_back({"PROCESSOR_ARCHITEW6432", "AMD64"});
    vars.push_back({"ProgramFiles(x86)", "C:\\Program Files (x86)"});
    vars.push_back({"ProgramW6432", "C:\\Program Files"});
  }
  return vars;
}

std::optional<std::string> get_environment_variable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::string key = fold_case(name);
  {
    std::lock_guard<std::mutex> lock(g_overlay_lock);
    // A hit returns even a nullopt value, so a variable removed through set_environment_variable
    // stays absent although the machine set or the host may hold it.
    if (auto it = g_overlay.find(key); it != g_overlay.end()) return it->second.second;
  }
  // The machine set is rebuilt on every lookup that passes the overlay.
  for (const auto& [var, value] : machine_environment())
    if (fold_case(var) == key) return value;
  // The host environment: an exact match first, then one that differs only in case.
  const std::string utf8_name = ansi_to_utf8(name);
  std::optional<std::string> loose;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    // Entries with no '=' or an empty name are passed over.
    if (eq == std::string::npos || eq == 0) continue;
    const std::string var = entry.substr(0, eq);
    if (var == utf8_name) return utf8_to_ansi(entry.substr(eq + 1));
    if (!loose && fold_case(var) == fold_case(utf8_name))
      loose = utf8_to_ansi(entry.substr(eq + 1));
  }
  return loose;
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(g_overlay_lock);
  // Setting the same name in any case replaces the entry and keeps the latest spelling.
  g_overlay[fold_case(name)] = {name, value};
}

std::string expand_environment_strings(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const size_t close = text.find('%', i + 1);
    // A '%' with no closing partner is copied with the rest of the text unchanged.
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    const std::string name = text.substr(i + 1, close - i - 1);
    if (auto value = get_environment_variable(name)) {
      out += *value;
      i = close + 1;
    } else {
      // Unknown: keep "%name" and look again from the closing '%', as Windows does.
      out += text.substr(i, close - i);
      // For "%A%B%" with A unknown and B known, "%A" is copied and the scan resumes at the second
      // '%', so "%B%" still expands.
      i = close;
    }
  }
  return out;
}

}  // namespace platform
