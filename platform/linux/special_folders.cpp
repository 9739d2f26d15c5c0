/*
 * Maps CSIDL folder identifiers to Windows-form paths on the emulated machine's C: drive, using a
 * fixed table of rows that each name a base keyword and a tail. folder_base turns the keyword into
 * a root that depends on the machine settings' user name and 64-bit flag. special_folder_path
 * joins root and tail, converts the result to the ANSI code page and can create the folders.
 * temp_folder resolves the temporary folder from the environment instead of the table.
 */
#include "platform/special_folders.h"

#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace platform {
namespace {

// One table row; an empty tail means the folder is the base root itself.
struct folder_row {
  int csidl;
  const char* base;  // "win", "user", "roaming", "local", "public", "data", "pf", "pf64",
                     // "drive", "sys", "syswow"
  const char* tail;
};

// Folder paths as Windows 10 places them. Bases are resolved in folder_base.
constexpr folder_row kFolders[] = {
    {kCsidlDesktop, "user", "Desktop"},
    {kCsidlDesktopDirectory, "user", "Desktop"},
    {kCsidlPersonal, "user", "Documents"},
    {kCsidlMyDocuments, "user", "Documents"},
    {kCsidlMyMusic, "user", "Music"},
    {kCsidlMyVideo, "user", "Videos"},
    {kCsidlMyPictures, "user", "Pictures"},
    {kCsidlFavorites, "user", "Favorites"},
    {kCsidlCommonFavorites, "user", "Favorites"},
    {kCsidlProfile, "user", ""},
    {kCsidlAppData, "roaming", ""},
    {kCsidlLocalAppData, "local", ""},
    {kCsidlPrograms, "roaming", "Microsoft\\Windows\\Start Menu\\Programs"},
    {kCsidlStartMenu, "roaming", "Microsoft\\Windows\\Start Menu"},
    {kCsidlStartup, "roaming", "Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {kCsidlAltStartup, "roaming", "Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {kCsidlRecent, "roaming", "Microsoft\\Windows\\Recent"},
    {kCsidlSendTo, "roaming", "Microsoft\\Windows\\SendTo"},
    {kCsidlNetHood, "roaming", "Microsoft\\Windows\\Network Shortcuts"},
    {kCsidlPrintHood, "roaming", "Microsoft\\Windows\\Printer Shortcuts"},
    {kCsidlTemplates, "roaming", "Microsoft\\Windows\\Templates"},
    {kCsidlAdminTools, "roaming", "Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {kCsidlInternetCache, "local", "Microsoft\\Windows\\INetCache"},
    {kCsidlCookies, "local", "Microsoft\\Windows\\INetCookies"},
    {kCsidlHistory, "local", "Microsoft\\Windows\\History"},
    {kCsidlCdBurnArea, "local", "Microsoft\\Windows\\Burn\\Burn"},
    {kCsidlCommonAppData, "data", ""},
    {kCsidlCommonStartMenu, "data", "Microsoft\\Windows\\Start Menu"},
    {kCsidlCommonPrograms, "data", "Microsoft\\Windows\\Start Menu\\Programs"},
    {kCsidlCommonStartup, "data", "Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {kCsidlCommonAltStartup, "data", "Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {kCsidlCommonAdminTools, "data",
     "Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {kCsidlCommonTemplates, "data", "Microsoft\\Windows\\Templates"},
    {kCsidlCommonOemLinks, "data", "OEM Links"},
    {kCsidlCommonDesktopDirectory, "public", "Desktop"},
    {kCsidlCommonDocuments, "public", "Documents"},
    {kCsidlCommonMusic, "public", "Music"},
    {kCsidlCommonPictures, "public", "Pictures"},
    {kCsidlCommonVideo, "public", "Videos"},
    {kCsidlWindows, "win", ""},
    {kCsidlFonts, "win", "Fonts"},
    {kCsidlResources, "win", "resources"},
    {kCsidlResourcesLocalized, "win", "resources\\0409"},
    {kCsidlSystem, "syswow", ""},
    {kCsidlSystemX86, "syswow", ""},
    {kCsidlProgramFiles, "pf", ""},
    {kCsidlProgramFilesX86, "pf", ""},
    {kCsidlProgramFilesCommon, "pf", "Common Files"},
    {kCsidlProgramFilesCommonX86, "pf", "Common Files"},
};

// The profile root is the settings' user name under C:\Users, read fresh on each call.
std::string user_profile() {
  return "C:\\Users\\" + current_machine_settings().user_name;
}

// On a 64-bit machine "pf" and "syswow" give the 32-bit views, so kCsidlProgramFilesCommon becomes
// C:\Program Files (x86)\Common Files.
std::string folder_base(const std::string& base) {
  const bool wow64 = current_machine_settings().is_64bit;
  if (base == "win") return "C:\\Windows";
  if (base == "sys") return "C:\\Windows\\system32";
  if (base == "syswow") return wow64 ? "C:\\Windows\\SysWOW64" : "C:\\Windows\\system32";
  if (base == "user") return user_profile();
  if (base == "roaming") return user_profile() + "\\AppData\\Roaming";
  if (base == "local") return user_profile() + "\\AppData\\Local";
  if (base == "public") return "C:\\Users\\Public";
  if (base == "data") return "C:\\ProgramData";
  if (base == "pf") return wow64 ? "C:\\Program Files (x86)" : "C:\\Program Files";
  return {};
}

}  // namespace

// The first row whose id matches wins. An unknown id returns false and leaves path untouched. When
// creation fails, path has already been set but false is returned.
bool special_folder_path(int csidl, bool create, std::string& path) {
  for (const folder_row& row : kFolders) {
    if (row.csidl != csidl) continue;
    std::string utf8 = folder_base(row.base);
    // The backslash is added only before a non-empty tail, so kCsidlProfile yields the profile
    // root with no trailing separator.
    if (*row.tail) utf8 += std::string("\\") + row.tail;
    // The table and base strings are UTF-8, and the user name may carry non-ASCII characters, so
    // the joined path is converted once at the end.
    path = utf8_to_ansi(utf8);
    if (create) {
      // The machine is prepared only when folders must exist on disk; a plain lookup never touches
      // it.
      ensure_machine();
      if (!create_directories(path)) return false;
    }
    return true;
  }
  return false;
}

// This is fixed and, unlike the "syswow" base, does not follow the 64-bit flag.
std::string windows_folder() {
  return "C:\\Windows";
}

std::string system_folder() {
  return "C:\\Windows\\system32";
}

std::string temp_folder() {
  std::string folder;
  // The first variable that is set and non-empty wins. With TMP unset, TEMP empty and USERPROFILE
  // set to C:\Users\a, the result is C:\Users\a\.
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    if (auto value = get_environment_variable(name); value && !value->empty()) {
      folder = *value;
      break;
    }
  }
  if (folder.empty()) folder = windows_folder();
  create_directories(folder);
  // Callers always get a trailing backslash. Folder cannot be empty here because the Windows
  // folder is the fallback.
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace platform
