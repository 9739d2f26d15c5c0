// File and folder operations on Windows-form paths, with the results of the Windows calls
// they stand for (GetFileAttributes, CreateFile, DeleteFile, RemoveDirectory, CopyFile,
// MoveFileEx, GetFileTime, FindFirstFile). On Windows these are the calls themselves.
//
// On the emulated machine every path goes through windows_to_host_path, and attributes come
// from the host: a folder is FILE_ATTRIBUTE_DIRECTORY, any other entry
// FILE_ATTRIBUTE_ARCHIVE; an entry without the owner's write permission is read-only, one
// whose name starts with '.' is hidden, a symbolic link is a reparse point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kFileAttributeReadonly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// GetFileAttributes: the attribute bits, kInvalidFileAttributes when nothing is there.
uint32_t get_file_attributes(const std::string& path);

enum class create_outcome { created, exists, failed };

// Creates an empty file where nothing exists yet; an existing entry is never touched.
create_outcome create_new_file(const std::string& path);

// DeleteFile: removes a file (or a link, never what it points to). Folders and read-only
// files are refused.
bool delete_file(const std::string& path);

// RemoveDirectory: removes an empty folder, or a link to a folder (never what it points to).
bool remove_directory(const std::string& path);

// Removes a folder with everything in it: each sub-folder by the same procedure, anything else
// as DeleteFile would (links as links, read-only files refused); entries whose names start
// with '.' are passed over, so a folder holding one stays. The first failure ends the walk
// (false). Named itself, a link to a folder is removed as the link. Below the folder the walk
// goes through folders it holds open, never by their paths again, so a folder swapped for a
// link while it runs is never entered: only the tree that was there is removed. Drive roots
// are the caller's to refuse (names_volume_root).
bool remove_folder_tree(const std::string& folder);

// For tests: called by remove_folder_tree with each folder's path (as the walk names it) once
// the folder is listed and before its entries are removed, so the tree can be changed in
// between. Empty by default.
void set_folder_walk_hook(std::function<void(const std::string& folder)> hook);

// CopyFile: copies a file's bytes, permissions and last-write time. The copy is written
// beside the target and renamed over it, so a failed copy leaves the target as it was.
// With fail_if_exists an existing target is never replaced; a folder or a read-only file
// never. Only a disk file is copied (never a pipe or a device), and a path ending in a
// separator names no file.
bool copy_file(const std::string& from, const std::string& to, bool fail_if_exists);

inline constexpr uint32_t kMoveFileReplaceExisting = 0x1;
inline constexpr uint32_t kMoveFileCopyAllowed = 0x2;
inline constexpr uint32_t kMoveFileDelayUntilReboot = 0x4;
inline constexpr uint32_t kMoveFileWriteThrough = 0x8;

// MoveFileEx: renames a file or folder. An existing target is replaced only with
// kMoveFileReplaceExisting and only when both are files. A target that names the source's
// own file is no obstacle: the same name in another case renames it to that spelling, and
// another name of the file (a hard link) stays while the source's name goes. Across volumes a file
// is copied (kMoveFileCopyAllowed) and the source removed once the copy is in place; a folder
// cannot move across volumes. Moves at the next restart are not supported here (false).
bool move_file(const std::string& from, const std::string& to, uint32_t flags);

// Windows file times: 100-nanosecond units since 1601-01-01 UTC.
struct file_times {
  uint64_t creation = 0;  // the birth time where the file system keeps one, else change time
  uint64_t last_access = 0;
  uint64_t last_write = 0;
};

// GetFileTime on a file opened for reading; false for folders, pipes, devices and files that
// cannot be opened (nothing ever waits for a pipe's other side).
bool get_file_times(const std::string& path, file_times& out);

// A file opened for reading (shared for reading and deleting); folders cannot be opened.
class read_only_file {
 public:
  read_only_file() = default;
  ~read_only_file();
  read_only_file(const read_only_file&) = delete;
  read_only_file& operator=(const read_only_file&) = delete;

  bool open(const std::string& path);
  bool is_open() const { return handle_ != kNoHandle; }
  // The size when the file was opened.
  uint64_t size() const { return size_; }
  // Reads exactly `count` bytes at `offset`; false when they are not all there.
  bool read_at(uint64_t offset, void* out, size_t count) const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;  // the system's handle of the open file
  uint64_t size_ = 0;
};

// Opens a file for writing (created when missing, contents kept) and appends `count` bytes
// at its end. `written` receives the bytes written. False when the file cannot be opened or
// is no disk file (a pipe or a device is refused without waiting for its other side).
bool append_to_file(const std::string& path, const void* bytes, size_t count, size_t& written);

struct directory_entry {
  std::string name;  // in the ANSI code page
  uint32_t attributes = 0;
};

// FindFirstFile/FindNextFile over every entry of a folder, "." and ".." included, in the
// order NTFS keeps them (by upper-case name). False when the folder cannot be listed.
bool list_directory(const std::string& folder, std::vector<directory_entry>& out);

}  // namespace platform
