// The Windows shell's special folders (CSIDL values), the Windows and system folders and the
// temporary folder (on the emulated machine all inside the machine root). Paths are in
// Windows form.
#pragma once

#include <string>
#include <vector>

namespace platform {

inline constexpr int kCsidlDesktop = 0;
inline constexpr int kCsidlInternet = 1;
inline constexpr int kCsidlPrograms = 2;
inline constexpr int kCsidlControls = 3;
inline constexpr int kCsidlPrinters = 4;
inline constexpr int kCsidlPersonal = 5;
inline constexpr int kCsidlFavorites = 6;
inline constexpr int kCsidlStartup = 7;
inline constexpr int kCsidlRecent = 8;
inline constexpr int kCsidlSendTo = 9;
inline constexpr int kCsidlBitBucket = 10;
inline constexpr int kCsidlStartMenu = 11;
inline constexpr int kCsidlMyDocuments = 12;
inline constexpr int kCsidlMyMusic = 13;
inline constexpr int kCsidlMyVideo = 14;
inline constexpr int kCsidlDesktopDirectory = 16;
inline constexpr int kCsidlDrives = 17;
inline constexpr int kCsidlNetwork = 18;
inline constexpr int kCsidlNetHood = 19;
inline constexpr int kCsidlFonts = 20;
inline constexpr int kCsidlTemplates = 21;
inline constexpr int kCsidlCommonStartMenu = 22;
inline constexpr int kCsidlCommonPrograms = 23;
inline constexpr int kCsidlCommonStartup = 24;
inline constexpr int kCsidlCommonDesktopDirectory = 25;
inline constexpr int kCsidlAppData = 26;
inline constexpr int kCsidlPrintHood = 27;
inline constexpr int kCsidlLocalAppData = 28;
inline constexpr int kCsidlAltStartup = 29;
inline constexpr int kCsidlCommonAltStartup = 30;
inline constexpr int kCsidlCommonFavorites = 31;
inline constexpr int kCsidlInternetCache = 32;
inline constexpr int kCsidlCookies = 33;
inline constexpr int kCsidlHistory = 34;
inline constexpr int kCsidlCommonAppData = 35;
inline constexpr int kCsidlWindows = 36;
inline constexpr int kCsidlSystem = 37;
inline constexpr int kCsidlProgramFiles = 38;
inline constexpr int kCsidlMyPictures = 39;
inline constexpr int kCsidlProfile = 40;
inline constexpr int kCsidlSystemX86 = 41;
inline constexpr int kCsidlProgramFilesX86 = 42;
inline constexpr int kCsidlProgramFilesCommon = 43;
inline constexpr int kCsidlProgramFilesCommonX86 = 44;
inline constexpr int kCsidlCommonTemplates = 45;
inline constexpr int kCsidlCommonDocuments = 46;
inline constexpr int kCsidlCommonAdminTools = 47;
inline constexpr int kCsidlAdminTools = 48;
inline constexpr int kCsidlConnections = 49;
inline constexpr int kCsidlCommonMusic = 53;
inline constexpr int kCsidlCommonPictures = 54;
inline constexpr int kCsidlCommonVideo = 55;
inline constexpr int kCsidlResources = 56;
inline constexpr int kCsidlResourcesLocalized = 57;
inline constexpr int kCsidlCommonOemLinks = 58;
inline constexpr int kCsidlCdBurnArea = 59;
inline constexpr int kCsidlComputersNearMe = 61;

// The path of a special folder as SHGetSpecialFolderPath gives it to this program, a 32-bit
// process (so on a 64-bit machine CSIDL_PROGRAM_FILES is "C:\Program Files (x86)" and
// CSIDL_SYSTEM the SysWOW64 folder). False for folders with no file-system path (printers,
// the recycle bin, ...) and unknown values. With `create` a missing folder is made.
bool special_folder_path(int csidl, bool create, std::string& path);

// GetWindowsDirectory: "C:\Windows".
std::string windows_folder();

// GetSystemDirectory: "C:\Windows\system32" (also for a 32-bit process).
std::string system_folder();

// GetTempPath: the temporary folder with a trailing backslash (TMP, TEMP, USERPROFILE, then
// the Windows folder); created when missing.
std::string temp_folder();

// The folders a new machine is given.
std::vector<int> standard_folder_set();

}  // namespace platform
