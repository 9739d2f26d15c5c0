// A file written beside its target and renamed over it, so that readers see the old or the
// new contents and never a mix, and a failed write leaves the target as it was.
//
// The temporary is named after the target: its name, ".setlet-" and six random letters and
// digits. It is created exclusively (a name planted in advance, a link above all, is never
// opened) and held open without delete sharing until it is renamed, so that a later writer
// of the same target can tell a temporary left by a killed run (one nobody holds) from one in
// use, and removes the former.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

class beside_file {
 public:
  explicit beside_file(std::wstring target);
  ~beside_file();  // removes the temporary unless it was committed
  beside_file(const beside_file&) = delete;
  beside_file& operator=(const beside_file&) = delete;

  // Removes stale temporaries of the target, then creates the temporary (opened for writing)
  // with the given attributes.
  bool create(DWORD attributes);
  // Takes over a temporary another call makes: removes stale temporaries first, then `fill`
  // is called with the temporary's name and must create it exclusively (CopyFile, say, with
  // fail-if-exists).
  template <typename Fill>
  bool create_by(Fill fill) {
    if (!prepare()) return false;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      if (!pick_name()) return false;
      if (fill(temp_)) return hold_filled();
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    }
    return false;
  }
  HANDLE handle() const { return handle_; }
  // Flushes the temporary and renames it over the target (`replace`), or to the target's name
  // only while nothing has that name.
  bool commit(bool replace);

 private:
  static constexpr int kCreateAttempts = 8;

  bool prepare();
  bool pick_name();
  bool hold_filled();

  std::wstring target_;
  std::wstring temp_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool writable_ = false;  // opened for writing, so it can be flushed
};

}  // namespace platform::win32
