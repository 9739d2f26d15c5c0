// The diagnostic log: the process-wide writer of "[module] message" lines that the proxy
// check, the request layer and the browser host write. Whether lines go to the debugger
// output, to a UTF-16 file under the user's application-data folder, or nowhere is set per
// program in "xLogConfig.ini" beside the program file.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace os {

// What "xLogConfig.ini" says for one program.
struct diag_log_config {
  int level = 0;          // bit 0: debugger output; bit 1: file output
  std::u16string filter;  // module names to keep (as a substring); empty keeps all
  std::string log_file;   // where file output goes (empty when bit 1 is off)
};

// Reads the configuration for the program file `program_path` (Windows form): the section
// named after the program's file name, then "*" over it for the level. With bit 1 of the level
// the log folder (application data, the "LogDirName" value or the program's name, "Logs")
// is named and created.
diag_log_config read_diag_log_config(const std::string& program_path);

class CxLogger {
 public:
  // The longest message, in UTF-16 code units; longer ones are cut there.
  static constexpr size_t kMaxMessage = 4095;

  explicit CxLogger(const diag_log_config& config);
  CxLogger(const CxLogger&) = delete;
  CxLogger& operator=(const CxLogger&) = delete;

  // The log of this program, set up from its configuration on first use.
  static CxLogger& instance();

  // Formats `format` (printf rules, UTF-8 texts) and writes "[module] message\r\n" to the
  // outputs that are on, unless a filter is set that does not name `module`. Never fails.
  void write(const char* module, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  void write_v(const char* module, const char* format, va_list arguments);

  bool file_output() const {
    return file_on_;
  }
  bool debugger_output() const {
    return debugger_on_;
  }

 private:
  bool file_on_ = false;
  bool debugger_on_ = false;
  std::string file_;
  std::u16string filter_;
  std::mutex lock_;
};

}  // namespace os
