#include "modules/app.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/arguments.h"
#include "modules/path_variables.h"
#include "modules/signatures.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/pe_image.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "values/nocase_string.h"

namespace os {
namespace {

// Methods; every one works on argument texts and gives an integer.
enum app_method : int32_t {
  kLaunch = 1,               // target [, parameters] -> start code
  kKill = 2,                 // names... -> 1
  kRunning = 3,              // names... -> bit set of the names that run
  kLaunchWaitInputIdle = 4,  // path, parameters [, show [, timeout]] -> 1, -1 or 0
  kLaunchWait = 5,           // path, parameters [, show [, timeout]] -> 1, -1 or 0
  kLaunchWithoutSign = 6,    // path [, parameters] -> start code
  kOpenUrl = 7,              // address -> start code
};

constexpr method_name kMethods[] = {
    {"launch", kLaunch},          {"kill", kKill},
    {"running", kRunning},        {"launch_wait_inputidle", kLaunchWaitInputIdle},
    {"launch_wait", kLaunchWait}, {"launch_without_sign", kLaunchWithoutSign},
    {"openurl", kOpenUrl},
};

// What a refused start reports: "file not found".
constexpr int kRefused = platform::kSeErrFileNotFound;

constexpr int kDefaultShow = platform::kSwShowNoActivate;
constexpr int kDefaultTimeoutMs = 30000;

// The maker's browsers, found through the updater's registration under HKEY_CURRENT_USER: the
// program lies three folders above the uninstaller.
struct maker_browser {
  const char* key;
  const char* program;          // appended to the uninstaller's path
  const char* parameter_start;  // put before the address
};

constexpr maker_browser kRidire = {
    "Software\\Tarn\\Vazizi6\\Update\\ClientState\\{02E720BD-2B50-4404-947C-65DBE64F6970}",
    "\\..\\..\\..\\Ridire.exe", "--sepro "};
constexpr maker_browser kTarnChrome = {
    "Software\\TarnChrome\\Update\\ClientState\\{27D39816-7A3D-406c-9ABC-97FB55674016}",
    "\\..\\..\\..\\Tarnchrome.exe", ""};

// Longest uninstaller path taken from the registration, in bytes of UTF-16.
constexpr size_t kMaxUninstallStringBytes = 1020;

bool contains_ignoring_case(std::string_view text, std::string_view token) {
  return platform::str_str_i(text, token) != std::string_view::npos;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view token) {
  return text.size() >= token.size() &&
         platform::iequals_ascii(text.substr(0, token.size()), token);
}

// A web address begins with one of these marks; launch treats any other target as a program,
// and nothing else is opened as an address. (A mark further inside, as in
// "file:///x?http://y", makes no web address, and a text starting with '-' could be read as an
// option by the program that opens it.)
bool is_web_address(std::string_view target) {
  return starts_with_ignoring_case(target, "http://") ||
         starts_with_ignoring_case(target, "https://") || starts_with_ignoring_case(target, "www.");
}

std::string expand_path(const std::string& path) {
  return path.find('%') == std::string::npos ? path : expand_path_variables(path);
}

std::u16string to_wide(const std::string& ansi) {
  std::u16string wide;
  if (!platform::narrow_to_wide(ansi, platform::ansi_code_page(), wide)) wide.clear();
  return wide;
}

std::string to_ansi(const std::u16string& wide) {
  std::string ansi;
  if (!platform::wide_to_narrow(wide, platform::ansi_code_page(), ansi)) ansi.clear();
  return ansi;
}

// The browser's program when its registration can be read and the program exists.
std::optional<std::string> installed_browser(const maker_browser& browser) {
  platform::reg_key key;
  if (platform::reg_open_key(platform::reg_key::predefined(platform::reg_root::current_user),
                             browser.key, platform::kKeyQueryValue, key) != platform::kErrorSuccess)
    return std::nullopt;
  uint32_t type = platform::kRegNone;
  std::string data;
  if (platform::reg_get_value_raw(key, "UninstallString", type, data) != platform::kErrorSuccess ||
      data.size() > kMaxUninstallStringBytes)
    return std::nullopt;
  std::string uninstaller = platform::utf8_to_ansi(platform::utf8_from_utf16_bytes(data));
  uninstaller.resize(uninstaller.find('\0') == std::string::npos ? uninstaller.size()
                                                                 : uninstaller.find('\0'));
  const std::string program = platform::path_canonicalize(uninstaller + browser.program);
  if (!platform::path_exists(program)) return std::nullopt;
  return program;
}

// Quotes a text by the Windows command-line rules when it would otherwise split into several
// arguments, so that a program receives it as exactly one.
std::string as_one_argument(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t\"") == std::string::npos) return text;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// Executable names compare without regard to case; an empty name matches nothing.
std::vector<uint32_t> processes_named(const std::string& name) {
  std::vector<uint32_t> pids;
  if (name.empty()) return pids;
  const std::string wanted = platform::ansi_to_utf8(name);
  for (const platform::process_entry& process : platform::list_processes())
    if (platform::iequals(platform::ansi_to_utf8(process.exe_name), wanted))
      pids.push_back(process.pid);
  return pids;
}

// Entry 3 of the maker's utility library (TarnUtil.dll): starts a file as the logged-on user
// (window, verb, file, parameters, folder, show state -> start code). No maker library can
// be loaded on this platform; once the library file has passed the loading gate, this
// component answers for the entry. The logged-on user is the one this process runs as here,
// so the start is ShellExecuteW's.
int start_as_user(const std::string& verb, const std::string& file, const std::string& parameters,
                  int show) {
  return platform::shell_execute(verb, file, parameters, "", show);
}

// Old versions of the utility library (first number at most 1 and fourth at most 1015) are
// not used. A file without a version resource reads as version 0.0.0.0.
bool is_old_utility_library(const std::u16string& path) {
  std::string bytes;
  if (platform::read_whole_file(to_ansi(path), bytes) != platform::read_status::ok) return true;
  const platform::memory_pe_source source(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  platform::pe_image image;
  uint32_t major = 0, fourth = 0;
  if (image.open(source)) {
    const std::optional<platform::version_info> version = platform::read_version_info(image);
    if (version && version->fixed) {
      major = version->fixed->file_version_ms >> 16;
      fourth = version->fixed->file_version_ls & 0xFFFF;
    }
  }
  return major <= 1 && fourth <= 1015;
}

bool utility_library_usable(const std::u16string& path) {
  return platform::path_exists(to_ansi(path)) && maker_signed(path) &&
         !is_old_utility_library(path);
}

bool trusted_by_maker(const std::string& path) {
  return launch_trusted(to_wide(path));
}

bool launch_from_desktop(const std::string& file, const std::string& parameters) {
  return platform::desktop_shell_execute("open", file, parameters, platform::kSwShow);
}

}  // namespace

int launch_as_user(const std::string& file, const std::string& parameters) {
  const std::u16string library_path = tarnsafe_file(u"TarnUtil.dll");
  if (utility_library_usable(library_path)) {
    if (load_maker_library(library_path))
      return start_as_user("open", file, parameters, platform::kSwShow);
  } else if (loaded_maker_library(library_path)) {
    return 0;  // loaded earlier, but its file no longer passes: it starts nothing
  }
  return platform::shell_execute("open", file, parameters, "", platform::kSwShow);
}

launch_services system_launch_services() {
  return {trusted_by_maker, launch_as_user, launch_from_desktop};
}

int32_t CObjApp::GetMethodId(const char* name) {
  return find_method_id(kMethods, name);
}

int CObjApp::InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) {
  switch (id) {
    case kLaunch:
    case kLaunchWithoutSign:
      result = i8_value(launch(args, argc, id == kLaunch));
      return 1;
    case kOpenUrl:
      result = i8_value(open_address(argument_text(args, argc, 0)));
      return 1;
    case kLaunchWaitInputIdle:
    case kLaunchWait:
      // Both need a path and parameters; with fewer arguments nothing is started.
      if (argc < 2) return 1;
      result = i8_value(launch_and_wait(args, argc, id == kLaunchWaitInputIdle));
      return 1;
    case kKill:
      result = i8_value(1);
      for (int i = 0; i < argc; ++i)
        for (uint32_t pid : processes_named(argument_text(args, argc, i)))
          platform::terminate_process(pid, 0);
      return 1;
    case kRunning: {
      uint32_t running = 0;
      for (int i = 0; i < argc; ++i)
        if (!processes_named(argument_text(args, argc, i)).empty()) running |= 1u << (i % 32);
      result = i8_value(running);
      return 1;
    }
    default:
      return CObjRegsister::InvokeText(id, args, argc, result);
  }
}

int CObjApp::launch(const char* const* args, int argc, bool check_signature) {
  const std::string target = argument_text(args, argc, 0);
  if (check_signature && is_web_address(target)) return open_address(target);
  const std::string path = expand_path(target);
  if (check_signature) {
    if (!services_.trusted(path) || contains_ignoring_case(path, "uninst.exe")) return kRefused;
  } else if (contains_ignoring_case(target, "%Tarnsafe%") &&
             contains_ignoring_case(path, "uninst.exe")) {
    return kRefused;
  }
  return platform::shell_execute("open", path, argument_text(args, argc, 1), "", platform::kSwShow);
}

// Starts a maker's browser as the user, else from the desktop. `done` tells whether either
// way started it; the result is then the method's.
int CObjApp::start_browser(const std::string& program, const std::string& parameters, bool& done) {
  const int code = services_.user_launch(program, parameters);
  done = code > 32;
  if (done) return code;
  done = services_.desktop_launch(program, parameters);
  return done ? 1 : code;
}

int CObjApp::open_address(const std::string& address) {
  if (!is_web_address(address)) return kRefused;
  const std::string argument = as_one_argument(address);
  for (const maker_browser* browser : {&kRidire, &kTarnChrome}) {
    const std::optional<std::string> program = installed_browser(*browser);
    if (!program || !services_.trusted(*program)) continue;
    bool done = false;
    const int code = start_browser(*program, browser->parameter_start + argument, done);
    if (done) return code;
  }
  // The system's default handler for the address.
  const int code = services_.user_launch(address, "");
  if (code > 32) return code;
  return services_.desktop_launch(address, "") ? 1 : 0;
}

int CObjApp::launch_and_wait(const char* const* args, int argc, bool wait_for_input) {
  const std::string path = expand_path(argument_text(args, argc, 0));
  const int show = argc > 2 ? read_int(argument_text(args, argc, 2)) : kDefaultShow;
  const uint32_t timeout =
      static_cast<uint32_t>(argc > 3 ? read_int(argument_text(args, argc, 3)) : kDefaultTimeoutMs);
  if (!services_.trusted(path)) return 0;
  platform::process_handle process;
  if (platform::shell_execute_ex("", path, argument_text(args, argc, 1), "", show, process) <= 32)
    return 0;
  const uint32_t outcome = wait_for_input ? platform::wait_for_input_idle(process, timeout)
                                          : platform::wait_for_process(process, timeout);
  return outcome == platform::kWaitTimeout ? -1 : 1;
}

}  // namespace os
