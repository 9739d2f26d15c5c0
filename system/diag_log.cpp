/*
 * Reads one program's logging settings from an INI file beside the program, and writes formatted
 * lines through a single process-wide logger. read_diag_log_config chooses the level, module
 * filter and log file. The constructor turns the level bits into two switches, and instance builds
 * the logger once from the running module's file name. write_v formats under a lock, drops lines
 * whose module the filter does not contain, and sends each line as UTF-8 to the debugger and as
 * raw UTF-16 to the file.
 */
#include "system/diag_log.h"

#include <cstdio>
#include <vector>

#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/special_folders.h"

namespace os {
namespace {

constexpr size_t kMaxFilter = 260;

// GetPrivateProfileInt: the leading decimal digits of the value, `fallback` when the key is
// missing; a negative number reads as 0.
int profile_int(const std::string& file, const std::string& section, const char* key,
                int fallback) {
  const std::optional<std::string> text = platform::ini_read(file, section, key);
  if (!text) return fallback;
  long value = 0;
  size_t i = 0;
  const bool negative = !text->empty() && (*text)[0] == '-';
  if (negative) ++i;
  // Reading stops at the first non-digit. For example, "12ab" reads 12, "-5" reads 0, and a key
  // that is present but empty reads 0, not `fallback`.
  for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9' && value < 0x7FFFFFFF; ++i)
    value = value * 10 + ((*text)[i] - '0');
  return negative || value > 0x7FFFFFFF ? 0 : static_cast<int>(value);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::u16string to_wide(const std::string& utf8) {
  std::u16string wide;
  platform::narrow_to_wide(utf8, platform::kCodePageUtf8, wide);
  return wide;
}

}  // namespace

diag_log_config read_diag_log_config(const std::string& program_path) {
  diag_log_config config;
  if (program_path.empty()) return config;
  const std::string ini = folder_of(program_path) + "\\xLogConfig.ini";
  const std::string program = file_name_of(program_path);
  // The program's own value is only the fallback for "*". If the program says 3 and "*" says 1,
  // the level is 1.
  config.level = profile_int(ini, "*", "log", profile_int(ini, program, "log", 0));
  std::u16string filter = to_wide(platform::ini_read(ini, program, "filter").value_or(""));
  if (filter.size() > kMaxFilter) filter.resize(kMaxFilter);
  config.filter = std::move(filter);
  if (config.level & 2) {
    std::string dir_name = platform::ini_read(ini, program, "LogDirName").value_or("");
    if (dir_name.empty()) dir_name = program;
    std::string app_data;
    if (platform::special_folder_path(platform::kCsidlAppData, false, app_data)) {
      const std::string folder = app_data + "\\" + dir_name + "\\Logs";
      // If the folder cannot be created, log_file stays empty and the constructor leaves file
      // output off.
      if (platform::create_directories(folder)) config.log_file = folder + "\\" + program + ".log";
    }
  }
  return config;
}

CxLogger::CxLogger(const diag_log_config& config)
    : debugger_on_((config.level & 1) != 0), filter_(config.filter) {
  if ((config.level & 2) && !config.log_file.empty()) {
    // Opening the file creates it: a file that cannot be had leaves file output off.
    size_t written = 0;
    // Appending zero bytes only creates the file, or confirms that it can be written.
    file_on_ = platform::append_to_file(config.log_file, "", 0, written);
    if (file_on_) file_ = config.log_file;
  }
}

CxLogger& CxLogger::instance() {
  // Never destroyed: download workers may still write while the process ends.
  static CxLogger* const log = new CxLogger(read_diag_log_config(platform::module_file_name()));
  return *log;
}

void CxLogger::write(const char* module, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write_v(module, format, arguments);
  va_end(arguments);
}

void CxLogger::write_v(const char* module, const char* format, va_list arguments) {
  // With both outputs off, the call returns before taking the lock or formatting anything.
  if (!file_on_ && !debugger_on_) return;
  const std::u16string name = to_wide(module ? module : "");
  std::lock_guard<std::mutex> hold(lock_);
  // This is a substring test of the module name within the filter. A filter of "net,proxy" keeps
  // both "net" and "proxy", and an empty module name is always kept.
  if (!filter_.empty() && filter_.find(name) == std::u16string::npos) return;
  va_list copy;
  va_copy(copy, arguments);
  // The measuring pass consumes its va_list, so it uses a copy and leaves the original for the
  // real format. A negative count (a format error) leaves a one-byte zero buffer, which gives an
  // empty message.
  const int needed = std::vsnprintf(nullptr, 0, format ? format : "", copy);
  va_end(copy);
  std::vector<char> buffer(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
  if (needed > 0) std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  std::u16string message = to_wide(buffer.data());
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  const std::u16string line = u"[" + name + u"] " + message + u"\r\n";
  if (debugger_on_) {
    std::string narrow;
    platform::wide_to_narrow(line, platform::kCodePageUtf8, narrow);
    platform::output_debug_string(narrow);
  }
  if (file_on_) {
    // The code units as they are in memory (little-endian), without a byte-order mark.
    std::string bytes;
    bytes.reserve(line.size() * 2);
    for (char16_t unit : line) {
      // The low byte goes first, matching the little-endian layout of UTF-16 in memory.
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    size_t written = 0;
    platform::append_to_file(file_, bytes.data(), bytes.size(), written);
  }
}

}  // namespace os
