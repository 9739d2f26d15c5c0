/*
 * Expands folder placeholders in path texts and finds the product's installation folder.
 * expand_path_variables tries the product token, then the desktop tokens, then one %CSIDL_…% name,
 * then environment expansion, and returns the first that matches. The product folder comes from
 * the App Paths registry value in the 32-bit view, or else from this module's own file path. It is
 * cached under a mutex until forget_tarnsafe_folder clears it. tarnsafe_file joins a relative name
 * to that folder and resolves its "." and ".." parts.
 */
#include "modules/path_variables.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace os {
namespace {

// ExpandEnvironmentStringsA into a buffer of this many bytes.
constexpr size_t kExpandBufferSize = 261;

// Longest App Paths value taken, in UTF-16 characters.
constexpr size_t kMaxFolderChars = 259;

constexpr const char* kAppPathsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tarnsafe.exe";

// Guards g_tarnsafe. An empty value means nothing was found yet, so a lookup that failed is tried
// again on the next call.
std::mutex g_tarnsafe_lock;
std::u16string g_tarnsafe;

// ASCII case-insensitive search.
size_t find_ignoring_case(const std::string& text, const std::string& token) {
  // Every start position is tested, so "%desktop%" matches "%DESKTOP%\a" at 0. A token longer than
  // the text can never match.
  if (token.size() > text.size()) return std::string::npos;
  for (size_t i = 0; i + token.size() <= text.size(); ++i)
    if (platform::iequals_ascii(std::string_view(text).substr(i, token.size()), token)) return i;
  return std::string::npos;
}

bool expand_into_buffer(const std::string& text, std::string& out) {
  out = platform::expand_environment_strings(text);
  // True only when the expansion plus its terminating zero fits in 261 bytes, that is at most 260
  // characters. out holds the expansion even when the result is false.
  return out.size() + 1 <= kExpandBufferSize;
}

std::string expand_environment_or_keep(const std::string& text) {
  std::string out;
  // An expansion too long for the buffer gives back the original text unchanged.
  return expand_into_buffer(text, out) ? out : text;
}

struct folder_name {
  const char* name;
  int csidl;  // -1 for the rows computed specially
};

// In the order the names are tried.
constexpr folder_name kFolderNames[] = {
    {"CSIDL_SYSTEMX64", -1},
    {"CSIDL_PROGRAM_FILESX64", -1},
    {"CSIDL_USERPINNED", -1},
    {"CSIDL_DESKTOP", platform::kCsidlDesktop},
    {"CSIDL_WINDOWS", platform::kCsidlWindows},
    {"CSIDL_SYSTEM", platform::kCsidlSystem},
    {"CSIDL_PROGRAM_FILES", platform::kCsidlProgramFiles},
    {"CSIDL_APPDATA", platform::kCsidlAppData},
    {"CSIDL_TEMPLATES", platform::kCsidlTemplates},
    {"CSIDL_MYDOCUMENTS", platform::kCsidlPersonal},
    {"CSIDL_PROGRAM_FILESX86", platform::kCsidlProgramFilesX86},
    {"CSIDL_SYSTEMX86", platform::kCsidlSystemX86},
    {"CSIDL_LOCAL_APPDATA", platform::kCsidlLocalAppData},
    {"CSIDL_COMMON_FAVORITES", platform::kCsidlCommonFavorites},
    {"CSIDL_INTERNET_CACHE", platform::kCsidlInternetCache},
    {"CSIDL_COOKIES", platform::kCsidlCookies},
    {"CSIDL_HISTORY", platform::kCsidlHistory},
    {"CSIDL_COMMON_APPDATA", platform::kCsidlCommonAppData},
    {"CSIDL_MYPICTURES", platform::kCsidlMyPictures},
    {"CSIDL_PROGRAM_FILES_COMMON", platform::kCsidlProgramFilesCommon},
    {"CSIDL_PROGRAM_FILES_COMMONX86", platform::kCsidlProgramFilesCommonX86},
    {"CSIDL_COMMON_TEMPLATES", platform::kCsidlCommonTemplates},
    {"CSIDL_COMMON_DOCUMENTS", platform::kCsidlCommonDocuments},
    {"CSIDL_COMMON_MUSIC", platform::kCsidlCommonMusic},
    {"CSIDL_COMMON_PICTURES", platform::kCsidlCommonPictures},
    {"CSIDL_COMMON_VIDEO", platform::kCsidlCommonVideo},
    {"CSIDL_COMMON_DESKTOPDIRECTORY", platform::kCsidlCommonDesktopDirectory},
    {"CSIDL_PERSONAL", platform::kCsidlPersonal},
    {"CSIDL_INTERNET", platform::kCsidlInternet},
    {"CSIDL_PROGRAMS", platform::kCsidlPrograms},
    {"CSIDL_STARTMENU", platform::kCsidlStartMenu},
    {"CSIDL_MYMUSIC", platform::kCsidlMyMusic},
    {"CSIDL_MYVIDEO", platform::kCsidlMyVideo},
    {"CSIDL_CONTROLS", platform::kCsidlControls},
    {"CSIDL_PRINTERS", platform::kCsidlPrinters},
    {"CSIDL_FAVORITES", platform::kCsidlFavorites},
    {"CSIDL_STARTUP", platform::kCsidlStartup},
    {"CSIDL_RECENT", platform::kCsidlRecent},
    {"CSIDL_SENDTO", platform::kCsidlSendTo},
    {"CSIDL_BITBUCKET", platform::kCsidlBitBucket},
    {"CSIDL_DESKTOPDIRECTORY", platform::kCsidlDesktopDirectory},
    {"CSIDL_DRIVES", platform::kCsidlDrives},
    {"CSIDL_NETWORK", platform::kCsidlNetwork},
    {"CSIDL_NETHOOD", platform::kCsidlNetHood},
    {"CSIDL_FONTS", platform::kCsidlFonts},
    {"CSIDL_COMMON_STARTMENU", platform::kCsidlCommonStartMenu},
    {"CSIDL_COMMON_PROGRAMS", platform::kCsidlCommonPrograms},
    {"CSIDL_COMMON_STARTUP", platform::kCsidlCommonStartup},
    {"CSIDL_PRINTHOOD", platform::kCsidlPrintHood},
    {"CSIDL_PROFILE", platform::kCsidlProfile},
    {"CSIDL_COMMON_ADMINTOOLS", platform::kCsidlCommonAdminTools},
    {"CSIDL_CONNECTIONS", platform::kCsidlConnections},
    {"CSIDL_RESOURCES", platform::kCsidlResources},
    {"CSIDL_ADMINTOOLS", platform::kCsidlAdminTools},
};

// The path a CSIDL_ folder name stands for; false when the name is unknown or the folder has
// no path.
bool csidl_folder(const std::string& name, std::string& path) {
  // Names are compared ignoring ASCII case, and the first matching row decides. CSIDL_MYDOCUMENTS
  // and CSIDL_PERSONAL both map to kCsidlPersonal.
  for (const folder_name& row : kFolderNames) {
    if (!platform::iequals_ascii(name, row.name)) continue;
    if (row.csidl >= 0) return platform::special_folder_path(row.csidl, false, path);
    const std::string which = row.name;
    if (which == "CSIDL_SYSTEMX64") {
      if (!platform::special_folder_path(platform::kCsidlSystem, false, path)) return false;
      // A 32-bit process is shown SysWOW64; the native folder is System32.
      if (const size_t at = path.find("SysWOW64"); at != std::string::npos)
        path = path.substr(0, at) + "System32";
      return true;
    }
    if (which == "CSIDL_PROGRAM_FILESX64") {
      if (!platform::special_folder_path(platform::kCsidlProgramFiles, false, path)) return false;
      // "C:\Program Files (x86)" becomes "C:\Program Files". The cut is made at the last " (x86)",
      // and anything after it is dropped.
      if (const size_t at = path.rfind(" (x86)"); at != std::string::npos) path.resize(at);
      return true;
    }
    // Only CSIDL_USERPINNED reaches here. It fails when the expanded path exceeds the 261-byte
    // buffer.
    return expand_into_buffer("%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned",
                              path);
  }
  return false;
}

std::string ansi_from_wide(const std::u16string& wide) {
  std::string out;
  // The conversion's success is not checked; the function returns whatever out holds afterwards.
  platform::wide_to_narrow(wide, platform::ansi_code_page(), out);
  return out;
}

std::u16string wide_from_ansi(const std::string& ansi) {
  std::u16string out;
  platform::narrow_to_wide(ansi, platform::ansi_code_page(), out);
  return out;
}

// Steps 2 to 4: a token that stands for a whole folder.
bool expand_folder_token(const std::string& text, const char* token, int csidl,
                         std::string& result) {
  // Only the first occurrence counts, and text before the token is dropped. So "x%desktop%\a"
  // becomes the desktop folder followed by "\a".
  const size_t at = find_ignoring_case(text, token);
  if (at == std::string::npos) return false;
  const std::string after = text.substr(at + std::strlen(token));
  if (csidl < 0) {
    result = ansi_from_wide(tarnsafe_folder()) + after;
    return true;
  }
  std::string folder;
  // When the token is present but the folder has no path, the result is empty and the function
  // still returns true. Later steps in expand_path_variables are then not tried.
  result = platform::special_folder_path(csidl, false, folder) ? folder + after : std::string();
  return true;
}

std::u16string folder_from_registry() {
  platform::reg_key key;
  if (platform::reg_open_key(platform::reg_key::predefined(platform::reg_root::local_machine),
                             kAppPathsKey, platform::kKeyRead | platform::kKeyWow64_32Key,
                             key) != platform::kErrorSuccess)
    return {};
  uint32_t type = 0;
  std::string data;
  if (platform::reg_get_value_raw(key, "Path", type, data) != platform::kErrorSuccess) return {};
  // Only string value types are accepted. The bytes are taken as UTF-16, and an odd trailing byte
  // is dropped by the division by 2.
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return {};
  std::u16string value(data.size() / 2, u'\0');
  std::memcpy(value.data(), data.data(), value.size() * 2);
  // The text ends at the first zero unit, which discards a stored terminator and anything after
  // it.
  if (const size_t zero = value.find(u'\0'); zero != std::u16string::npos) value.resize(zero);
  // The value is read into a buffer of 260 characters; a longer one does not fit.
  if (value.size() > kMaxFolderChars) return {};
  return value;
}

std::u16string parent_of(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return {};
  std::u16string parent = path.substr(0, slash);
  // Turns "C:\dir" into "C:\" and not the drive-relative "C:". A path with no separator gives an
  // empty parent.
  if (parent.size() == 2 && parent[1] == u':') parent += u'\\';
  return parent;
}

std::u16string last_name(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// PathCanonicalize: drops "." components and a ".." with the component before it.
std::u16string canonicalize(const std::u16string& path) {
  std::u16string prefix;
  std::u16string rest = path;
  // The drive prefix is split off so that a ".." can never remove it.
  if (rest.size() >= 2 && rest[1] == u':') {
    prefix = rest.substr(0, 2);
    rest = rest.substr(2);
  }
  const bool rooted = !rest.empty() && rest[0] == u'\\';
  // A trailing backslash is kept only when parts remain. For example, "C:\a\..\b\.\c\" becomes
  // "C:\b\c\".
  const bool trailing = rest.size() > 1 && rest.back() == u'\\';
  std::vector<std::u16string> parts;
  size_t start = 0;
  // The loop also runs with start equal to the size, so the last component is read. Empty parts
  // from doubled backslashes are dropped, and a ".." above the root is simply discarded.
  while (start <= rest.size()) {
    size_t end = rest.find(u'\\', start);
    if (end == std::u16string::npos) end = rest.size();
    const std::u16string part = rest.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string out = prefix + (rooted ? u"\\" : u"");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += u'\\';
    out += parts[i];
  }
  if (trailing && !parts.empty()) out += u'\\';
  return out;
}

}  // namespace

std::string expand_path_variables(const std::string& text) {
  // Text without '%' has nothing to expand and is returned as is.
  if (text.find('%') == std::string::npos) return text;
  std::string result;
  if (expand_folder_token(text, "%Tarnsafe%", -1, result)) return result;
  if (expand_folder_token(text, "%desktop%", platform::kCsidlDesktopDirectory, result))
    return result;
  if (expand_folder_token(text, "%publicdesktop%", platform::kCsidlCommonDesktopDirectory, result))
    return result;
  // Only the first "%CSIDL_" is looked at, and text before it is dropped. An unknown name or a
  // folder without a path falls through to environment expansion.
  if (const size_t at = text.find("%CSIDL_"); at != std::string::npos) {
    const size_t close = text.find('%', at + 1);
    if (close != std::string::npos) {
      const std::string name = text.substr(at + 1, close - at - 1);
      std::string folder;
      if (csidl_folder(name, folder)) {
        std::string after = text.substr(close + 1);
        // The folder already ends in a backslash: the one after the token is not needed.
        if (!folder.empty() && folder.back() == '\\' && !after.empty()) after.erase(0, 1);
        return folder + after;
      }
    }
  }
  return expand_environment_or_keep(text);
}

std::u16string tarnsafe_folder_from_program(const std::u16string& program_path) {
  const std::u16string folder = parent_of(program_path);
  if (folder.empty()) return {};
  const std::u16string name = last_name(folder);
  const std::u16string parent = parent_of(folder);
  // For "C:\P\TarnSafe\Appbay\x.exe" the folder is "...\Appbay", so the result is "C:\P\TarnSafe".
  // For "C:\P\TarnSafe\X\Brisk\y.exe" it is the Brisk folder's grandparent, also "C:\P\TarnSafe".
  if (name == u"Appbay") return parent;
  if (name == u"TarnSafe") return folder;
  if (name == u"Brisk") return parent_of(parent);
  // This covers a program one level below a folder named TarnSafe. Names are compared
  // case-sensitively.
  if (!parent.empty() && last_name(parent) == u"TarnSafe") return parent;
  return {};
}

std::u16string tarnsafe_folder() {
  std::lock_guard<std::mutex> lock(g_tarnsafe_lock);
  // The lock is held for the whole lookup, so calls made at the same time do the registry and path
  // work only once.
  if (!g_tarnsafe.empty()) return g_tarnsafe;
  std::u16string found = folder_from_registry();
  if (found.empty())
    found = tarnsafe_folder_from_program(wide_from_ansi(platform::module_file_name()));
  // An empty result is stored as well, which leaves the cache unset, so the search runs again next
  // time.
  g_tarnsafe = found;
  return found;
}

void forget_tarnsafe_folder() {
  std::lock_guard<std::mutex> lock(g_tarnsafe_lock);
  g_tarnsafe.clear();
}

std::u16string tarnsafe_file(const std::u16string& relative) {
  std::u16string folder = tarnsafe_folder();
  std::u16string name = relative;
  for (char16_t& c : folder)
    if (c == u'/') c = u'\\';
  for (char16_t& c : name)
    if (c == u'/') c = u'\\';
  while (!name.empty() && name[0] == u'\\') name.erase(0, 1);
  // PathCombine: a name with a drive stands alone; otherwise folder and name are joined.
  if (folder.empty() || (name.size() >= 2 && name[1] == u':')) return canonicalize(name);
  if (folder.back() != u'\\') folder += u'\\';
  return canonicalize(folder + name);
}

}  // namespace os
