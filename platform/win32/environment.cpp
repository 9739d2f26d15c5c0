// The process environment of Windows itself.
#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

using win32::ansi_from_wide;
using win32::wide_from_ansi;

// Reads into a buffer that starts at 256 wide characters and grows to the size the system reports;
// an empty name returns nothing without asking the system.
std::optional<std::string> get_environment_variable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide_name = wide_from_ansi(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // Cleared first, so a zero result with no error set reads as a variable that exists but is
    // empty, not a missing one.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // defined and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return ansi_from_wide(value);
    }
    // Example: a 300-character value returns 301 into the 256-character buffer, which grows to
    // 301; the next call returns 300, below the size, and ends the loop.
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  if (name.empty()) return;
  // A null value pointer removes the variable, which is not the same as setting it to empty text.
  const std::wstring wide_value = value ? wide_from_ansi(*value) : std::wstring();
  SetEnvironmentVariableW(wide_from_ansi(name).c_str(), value ? wide_value.c_str() : nullptr);
}

std::string expand_environment_strings(const std::string& text) {
  const std::wstring source = wide_from_ansi(text);
  std::wstring out(source.size() + 256, L'\0');
  for (;;) {
    const DWORD n =
        ExpandEnvironmentStringsW(source.c_str(), out.data(), static_cast<DWORD>(out.size()));
    // On failure the text is returned unexpanded.
    if (n == 0) return text;
    // Here the count always includes the terminating zero, so n equal to the buffer size still
    // means the result fit.
    if (n <= out.size()) {
      out.resize(n - 1);  // n counts the terminating zero
      return ansi_from_wide(out);
    }
    out.resize(n);
  }
}

std::vector<std::pair<std::string, std::string>> machine_environment() {
  std::vector<std::pair<std::string, std::string>> vars;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return vars;
  // The block is a run of zero-terminated entries ended by an empty one.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    const std::wstring line = entry;
    // Entries such as "=C:=C:\work" keep the drive's current folder; they are no variables.
    const size_t eq = line.find(L'=', 1);
    if (line[0] == L'=' || eq == std::wstring::npos) continue;
    vars.emplace_back(ansi_from_wide(line.substr(0, eq)), ansi_from_wide(line.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return vars;
}

}  // namespace platform
