/*
 * Builds and keeps the emulated machine's folder under a host root, and reads and writes its
 * settings file. machine_root picks the root; ensure_machine runs init_machine, which creates
 * drive_c, the dosdevices links, a default settings file and the standard folders.
 * current_machine_settings caches the parsed file, keyed by root, under a mutex.
 * reload_machine_settings clears that key so the next call rereads the file. write_machine_setting
 * takes an exclusive flock on a separate lock file so that writers in several processes take
 * turns, then drops the cache.
 */
#include "platform/machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/special_folders.h"

namespace platform {
namespace {

constexpr const char* kSettingsFileName = "setlet.ini";

struct setting_place {
  const char* name;
  const char* section;
};

// Maps each setting name to the ini section it is read from and written to; section_of gives
// nullptr for any name not listed, and write_machine_setting refuses such a name.
constexpr setting_place kSettingPlaces[] = {
    {"version", "machine"},        {"build", "machine"},
    {"service_pack", "machine"},   {"bits", "machine"},
    {"user_language", "machine"},  {"system_language", "machine"},
    {"ansi_code_page", "machine"}, {"dpi", "machine"},
    {"user_name", "machine"},      {"computer_name", "machine"},
    {"administrator", "machine"},  {"runner", "programs"},
    {"opener", "programs"},        {"message_box_answer", "dialogs"},
};

const char* section_of(const std::string& name) {
  for (const setting_place& p : kSettingPlaces)
    if (name == p.name) return p.section;
  return nullptr;
}

std::string host_user_name() {
  // Takes the password entry's name first, then USER, and falls back to "user" only when both are
  // missing or empty.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  if (const char* user = std::getenv("USER"); user && *user) return user;
  return "user";
}

// Reads a decimal or 0x-prefixed number; nothing when the text is not one.
std::optional<unsigned> parse_number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets strtoul read "0x10" as 16; a leading 0 makes the text octal, so "010" reads as 8.
  const unsigned long value = std::strtoul(text->c_str(), &end, 0);
  // Text left after the digits, as in "12x", or a value above 32 bits gives nothing, so the
  // default stays.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<unsigned>(value);
}

machine_settings parse_settings(const std::string& text) {
  // Starts from machine_settings' defaults and overrides a field only when its line is present and
  // valid, so empty text yields the defaults plus the host user name.
  machine_settings s;
  s.user_name = host_user_name();
  auto get = [&](const char* name) { return ini_read_text(text, section_of(name), name); };
  if (auto v = get("version")) {
    unsigned major = 0, minor = 0;
    // Both parts are needed: "6.1" sets 6 and 1, while "6" alone leaves the default version.
    if (std::sscanf(v->c_str(), "%u.%u", &major, &minor) == 2) {
      s.major_version = major;
      s.minor_version = minor;
    }
  }
  if (auto n = parse_number(get("build"))) s.build_number = *n;
  if (auto n = parse_number(get("service_pack"))) s.service_pack = *n;
  if (auto n = parse_number(get("bits")); n && (*n == 32 || *n == 64)) s.is_64bit = *n == 64;
  // Only the low 16 bits are kept, so 0x10409 becomes 0x0409.
  if (auto n = parse_number(get("user_language"))) s.user_language = *n & 0xFFFF;
  if (auto n = parse_number(get("system_language"))) s.system_language = *n & 0xFFFF;
  if (auto n = parse_number(get("ansi_code_page")); n && *n > 0) s.ansi_code_page = *n;
  if (auto n = parse_number(get("dpi")); n && *n > 0) s.dpi = *n;
  if (auto v = get("user_name"); v && !v->empty()) s.user_name = *v;
  if (auto v = get("computer_name"); v && !v->empty()) s.computer_name = *v;
  if (auto n = parse_number(get("administrator"))) s.administrator = *n != 0;
  // Unlike user_name, these three are taken even when empty, so an empty line clears the command
  // or answer.
  if (auto v = get("runner")) s.runner = *v;
  if (auto v = get("opener")) s.opener = *v;
  if (auto v = get("message_box_answer")) s.message_box_answer = *v;
  return s;
}

std::mutex g_settings_lock;
std::string g_settings_root;  // root the kept settings belong to; empty: none kept
machine_settings g_settings;

std::mutex g_init_lock;
std::set<std::string> g_initialised_roots;
// Set while init_machine runs on this thread, so an ensure_machine reached again from inside it
// returns at once instead of locking the non-recursive g_init_lock a second time.
thread_local bool t_initialising = false;

bool make_link(const std::string& target, const std::string& link, std::string* error) {
  struct stat st;
  // lstat counts an existing link as done even when its target is missing; EEXIST covers another
  // process making it first.
  if (lstat(link.c_str(), &st) == 0) return true;
  if (symlink(target.c_str(), link.c_str()) == 0 || errno == EEXIST) return true;
  if (error) *error = "cannot create " + link + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::string machine_root() {
  if (const char* root = std::getenv("SETLET_ROOT"); root && *root) {
    std::string r = root;
    // A relative SETLET_ROOT is made absolute: "m/" run from /home/a gives "/home/a/m" once the
    // trailing slash is trimmed; "/" alone is kept.
    if (r[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd)) r = std::string(cwd) + "/" + r;
    }
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
  }
  std::string data;
  // XDG_DATA_HOME counts only when absolute; otherwise HOME or the password entry's folder, then
  // /tmp, is used.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    data = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/tmp";
    }
    data = std::string(home) + "/.local/share";
  }
  return data + "/setlet/machine";
}

std::string machine_settings_path() {
  return machine_root() + "/" + kSettingsFileName;
}

// Lines end in CRLF; every value written here is one parse_settings reads back into the same
// field.
std::string settings_file_text(const machine_settings& s) {
  std::string t;
  t +=
      "; Facts of the emulated Windows machine. Edit freely; a missing line takes its default.\r\n";
  t += "[machine]\r\n";
  t +=
      "version=" + std::to_string(s.major_version) + "." + std::to_string(s.minor_version) + "\r\n";
  t += "build=" + std::to_string(s.build_number) + "\r\n";
  t += "service_pack=" + std::to_string(s.service_pack) + "\r\n";
  t += std::string("bits=") + (s.is_64bit ? "64" : "32") + "\r\n";
  t += "user_language=" + std::to_string(s.user_language) + "\r\n";
  t += "system_language=" + std::to_string(s.system_language) + "\r\n";
  t += "; 65001 is UTF-8; 936 (Simplified Chinese), 1252 (Western) and the like work too.\r\n";
  t += "ansi_code_page=" + std::to_string(s.ansi_code_page) + "\r\n";
  t += "dpi=" + std::to_string(s.dpi) + "\r\n";
  t += "user_name=" + s.user_name + "\r\n";
  t += "computer_name=" + s.computer_name + "\r\n";
  t += std::string("administrator=") + (s.administrator ? "1" : "0") + "\r\n";
  t += "[programs]\r\n";
  t += "; Command that runs Windows programs, such as wine; empty: they are not started.\r\n";
  t += "runner=" + s.runner + "\r\n";
  t += "; Command that opens documents, folders and web addresses.\r\n";
  t += "opener=" + s.opener + "\r\n";
  t += "[dialogs]\r\n";
  t += "; Button a message box answers with (ok, cancel, yes, no, ...); empty: its default.\r\n";
  t += "message_box_answer=" + s.message_box_answer + "\r\n";
  return t;
}

machine_settings current_machine_settings() {
  const std::string root = machine_root();
  std::lock_guard<std::mutex> lock(g_settings_lock);
  // Rereads when SETLET_ROOT now points elsewhere or the key was cleared; a missing file leaves
  // text empty, which gives the defaults.
  if (g_settings_root != root) {
    std::string text;
    read_whole_file(root + "/" + kSettingsFileName, text);
    g_settings = parse_settings(text);
    g_settings_root = root;
  }
  // A copy is returned, so callers never hold the lock while they use it.
  return g_settings;
}

void reload_machine_settings() {
  {
    std::lock_guard<std::mutex> lock(g_settings_lock);
    g_settings_root.clear();
  }
  forget_ansi_code_page();
}

bool write_machine_setting(const std::string& name, const std::string& value) {
  const char* section = section_of(name);
  if (!section) return false;
  // The root must exist before the lock file and settings file can be created in it.
  if (!ensure_machine()) return false;
  // Several processes may change settings at once: each rewrites the file (beside it, then
  // renamed) holding a lock on a file of its own, so no change is lost.
  const std::string lock_path = machine_root() + "/" + kSettingsFileName + ".lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd < 0) return false;
  // Waits for the other writers, retrying when a signal interrupts the wait.
  while (::flock(lock_fd, LOCK_EX) != 0)
    if (errno != EINTR) {
      ::close(lock_fd);
      return false;
    }
  const bool ok = ini_write(machine_settings_path(), section, name, value);
  ::close(lock_fd);  // releases the lock
  // The file lock is already released here; clearing the cache makes this process see the new
  // value on its next read.
  reload_machine_settings();
  return ok;
}

bool init_machine(std::string* error) {
  const std::string root = machine_root();
  if (!create_host_directories(root)) {
    struct stat st;
    // Tells a plain file in the way apart from other failures, since errno then comes from mkdir's
    // EEXIST path.
    const bool not_folder = ::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    if (error)
      *error = "cannot create the machine folder " + root + ": " +
               (not_folder ? std::string("a file of that name is in the way (check SETLET_ROOT)")
                           : std::string(std::strerror(errno)));
    return false;
  }
  if (!create_host_directories(root + "/drive_c") ||
      !create_host_directories(root + "/dosdevices")) {
    if (error) *error = "cannot create the drive folders in " + root;
    return false;
  }
  // The c: link is relative to dosdevices, so it stays valid if the whole root is moved; z:
  // reaches the host's root folder.
  if (!make_link("../drive_c", root + "/dosdevices/c:", error) ||
      !make_link("/", root + "/dosdevices/z:", error))
    return false;

  const std::string settings_path = root + "/" + kSettingsFileName;
  struct stat st;
  // The settings file is written only when missing, so edits already made are kept.
  if (stat(settings_path.c_str(), &st) != 0) {
    machine_settings defaults;
    defaults.user_name = host_user_name();
    if (!write_whole_file(settings_path, settings_file_text(defaults))) {
      if (error) *error = "cannot write " + settings_path;
      return false;
    }
    reload_machine_settings();
  }

  // The standard folders, created through the drive mapping so that folders of an existing
  // Wine prefix are found whatever their case.
  for (int csidl : standard_folder_set()) {
    std::string path;
    special_folder_path(csidl, true, path);
  }
  const machine_settings settings = current_machine_settings();
  std::vector<std::string> more = {system_folder(), "C:\\Windows\\Temp",
                                   "C:\\Program Files\\Common Files",
                                   "C:\\Users\\" + settings.user_name + "\\Downloads",
                                   "C:\\Users\\" + settings.user_name + "\\AppData\\Local\\Temp"};
  // Passed through utf8_to_ansi before create_directories, since the user name in these paths may
  // hold non-ASCII text.
  for (const std::string& folder : more) create_directories(utf8_to_ansi(folder));
  return true;
}

bool ensure_machine() {
  if (t_initialising) return true;
  const std::string root = machine_root();
  std::lock_guard<std::mutex> lock(g_init_lock);
  struct stat st;
  // A root counts as done only while its dosdevices folder still exists; deleting it makes the
  // next call initialise again.
  if (g_initialised_roots.count(root) && stat((root + "/dosdevices").c_str(), &st) == 0)
    return true;
  t_initialising = true;
  const bool ok = init_machine(nullptr);
  t_initialising = false;
  // A failed root is not recorded, so the next call tries again.
  if (ok) g_initialised_roots.insert(root);
  return ok;
}

}  // namespace platform
