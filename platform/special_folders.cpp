/*
 * Gives the fixed list of special-folder identifiers a new machine starts with, built afresh on
 * each call and returned by value, so a caller's changes to its copy reach no other caller.
 */
#include "platform/special_folders.h"

namespace platform {

std::vector<int> standard_folder_set() {
  // The 13 machine-wide folders come first, then the 13 per-user ones; the system folder appears
  // only as kCsidlSystemX86.
  std::vector<int> set = {kCsidlWindows,
                          kCsidlFonts,
                          kCsidlSystemX86,
                          kCsidlProgramFiles,
                          kCsidlProgramFilesCommon,
                          kCsidlCommonAppData,
                          kCsidlCommonPrograms,
                          kCsidlCommonStartup,
                          kCsidlCommonDesktopDirectory,
                          kCsidlCommonDocuments,
                          kCsidlCommonMusic,
                          kCsidlCommonPictures,
                          kCsidlCommonVideo,
                          kCsidlDesktop,
                          kCsidlPersonal,
                          kCsidlMyMusic,
                          kCsidlMyVideo,
                          kCsidlMyPictures,
                          kCsidlFavorites,
                          kCsidlAppData,
                          kCsidlLocalAppData,
                          kCsidlPrograms,
                          kCsidlStartup,
                          kCsidlRecent,
                          kCsidlSendTo,
                          kCsidlTemplates};
  return set;
}

}  // namespace platform
