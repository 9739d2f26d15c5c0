// A file written beside its target and renamed over it, so that readers see the old or the
// new contents and never a mix, and a failed write leaves the target as it was.
//
// The temporary is named after the target: its name, ".setlet-" and six random letters and
// digits. It is created exclusively (a name planted in advance, a link above all, is never
// opened) and kept locked (flock) while it is written, so that a later writer of the same
// target can tell a temporary left by a killed run from one in use, and removes the former.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class beside_file {
 public:
  explicit beside_file(std::string host_target);
  ~beside_file();  // removes the temporary unless it was committed
  beside_file(const beside_file&) = delete;
  beside_file& operator=(const beside_file&) = delete;

  // Removes stale temporaries of the target, then creates the temporary with `mode`.
  bool create(mode_t mode);
  int fd() const { return fd_; }
  // Flushes the temporary to disk and renames it over the target (`replace`), or to the
  // target's name only while nothing has that name.
  bool commit(bool replace);

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

// Renames without replacing an existing target. Where the file system cannot do that in one
// step, the existence test and the rename are two steps.
bool rename_no_replace(const std::string& from, const std::string& to);

// Writes every byte, going on after interruptions.
bool write_all(int fd, const char* data, size_t count);

}  // namespace platform
