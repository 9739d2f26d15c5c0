// Unpacking zip archives and cabinets into a folder (js.file.extract).
//
// Entry names are the archive's, never trusted: a name that would leave the folder (a ".."
// segment, a drive, a rooted or network path) fails its entry, and nothing is written
// through a link (a symbolic link or junction) found below the folder.
#pragma once

#include <optional>
#include <string>

namespace os {

enum class archive_kind { none, zip, cabinet };

// The kind a path names: ".zip" anywhere in it (without regard to case) is a zip archive,
// else ".cab" a cabinet.
archive_kind archive_kind_of(const std::string& path);

// Where a zip entry goes: folder, a separator (added only when folder ends in none) and the
// stored name with ':', '*', '?', '"', '<', '>' and '|' turned into '_' and '/' into '\',
// cut at 260 characters. Nothing when the name would lead out of the folder.
std::optional<std::string> zip_entry_target(const std::string& folder,
                                            const std::string& stored_name);

// Where a cabinet file goes: folder joined with the stored name; nothing when the name would
// lead out of the folder.
std::optional<std::string> cabinet_file_target(const std::string& folder,
                                               const std::string& stored_name);

// Unpacks every entry of a zip archive in stored order; false from the first entry that fails
// (the entries before it stay written). Paths are Windows-form in the ANSI code page.
bool extract_zip(const std::string& archive, const std::string& folder);

// Unpacks a cabinet (the publisher check is the caller's).
bool extract_cabinet_into(const std::string& cabinet, const std::string& folder);

// js.file.extract: archive and folder in UTF-8, after path-variable expansion. A cabinet is
// unpacked only when it carries one of the maker's publisher signatures.
bool extract_archive(const std::string& archive_utf8, const std::string& folder_utf8);

}  // namespace os
