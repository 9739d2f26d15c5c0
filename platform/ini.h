// INI files with the rules of the Windows profile functions (GetPrivateProfileString and
// WritePrivateProfileString): section and key names compared without case, values trimmed,
// lines starting with ';' ignored, other lines of the file kept as they are on writing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// `path` is a Windows-form or host path; a bare file name means the file in the Windows
// folder, as on Windows. Files in UTF-16 (with byte-order mark) are read too.

// The value of `key` in `section`, with one pair of surrounding quotes removed; nothing when
// the file, section or key is missing.
std::optional<std::string> ini_read(const std::string& path, const std::string& section,
                                    const std::string& key);

// Section names in file order (each once).
std::vector<std::string> ini_sections(const std::string& path);

// Key names of `section` in file order.
std::vector<std::string> ini_keys(const std::string& path, const std::string& section);

// Sets `key` to `value`, creating the file and section when needed. No value deletes the key;
// no key deletes the whole section. The file is replaced atomically. False on failure.
bool ini_write(const std::string& path, const std::string& section,
               const std::optional<std::string>& key, const std::optional<std::string>& value);

// The same rules on text held in memory (used by the settings file and tests).
std::optional<std::string> ini_read_text(const std::string& text, const std::string& section,
                                         const std::string& key);
std::string ini_write_text(const std::string& text, const std::string& section,
                           const std::optional<std::string>& key,
                           const std::optional<std::string>& value);

}  // namespace platform
