// Shortcuts and desktop namespace entries (js.file.target, targeticon and createlnk). Paths
// are Windows-form texts in the ANSI code page, path variables already expanded.
#pragma once

#include <optional>
#include <string>

namespace os {

// Whether a path names a shortcut file: ".lnk" anywhere in it, without regard to case.
bool names_shortcut(const std::string& path);

// The target path, or with `icon` the icon location with environment variables expanded,
// that a shortcut file holds; "" when it cannot be read.
std::string shortcut_text(const std::string& path, bool icon);

// The folder part of a path (PathRemoveFileSpec): "C:\p" of "C:\p\app.exe", "C:\" of
// "C:\app.exe".
std::string folder_part(const std::string& path);

// Saves "<name>.lnk" on the user's desktop pointing at target, with its folder as the working
// folder, the arguments and the icon (index 0).
bool create_desktop_shortcut(const std::string& name, const std::string& target,
                             const std::string& arguments, const std::string& icon);

// Registers a desktop namespace entry under class_id (a class-id text in braces) in the
// machine's 64-bit registry view; true once the desktop's namespace key was written.
bool register_namespace_entry(const std::string& class_id, const std::string& name,
                              const std::string& target, const std::string& arguments,
                              const std::string& icon);

}  // namespace os
