// Registry files in the text format of regedit: "Windows Registry Editor Version 5.00" files
// (UTF-16LE with byte-order mark, or UTF-8) and the older ANSI "REGEDIT4" files. Keys are
// written and read as stored (the 64-bit view, WOW6432Node keys spelled out), as a 64-bit
// regedit shows them.
#pragma once

#include <string>

#include "platform/registry.h"

namespace platform {

// Imports the bytes of a .reg file: "[KEY]" creates a key, "[-KEY]" deletes it with
// everything below, "name"=data sets a value and "name"=- deletes it. Everything is applied
// in one transaction: on any error nothing is changed and `error` says where and why.
bool reg_import_text(const std::string& file_bytes, std::string& error);
bool reg_import_file(const std::string& path, std::string& error);

// Exports a key ("HKEY_LOCAL_MACHINE\SOFTWARE\Example", short roots such as "HKLM" accepted)
// with all its values and subkeys as version 5 text in UTF-16LE with byte-order mark.
// Returns the registry status (2 when the key does not exist).
long reg_export_text(const std::string& key_name, std::string& file_bytes);
long reg_export_file(const std::string& key_name, const std::string& path);

// One value as a version 5 line ("name"="text", @=..., dword:..., hex(N):...); long hex data
// is wrapped as regedit wraps it (a backslash, CR LF and two blanks).
std::string reg_value_line(const reg_value_entry& value);

}  // namespace platform
