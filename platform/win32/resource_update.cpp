// Resource writes through the system's resource update functions, made on a copy beside the
// executable that is renamed over it once the update is committed.
#include <windows.h>

#include <random>

#include "platform/pe_resources.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// Up to this many random names are tried for the copy before giving up.
constexpr int kNameAttempts = 8;

// MAKEINTRESOURCE for ids, the text for names.
const wchar_t* resource_id(const resource_key& key, std::wstring& text) {
  if (key.is_id) return MAKEINTRESOURCEW(key.id);
  // Each char of the name becomes one wchar_t.
  text.assign(key.name.begin(), key.name.end());
  return text.c_str();
}

std::wstring temporary_beside(const std::wstring& target) {
  static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::wstring name = target + L".setlet-";
  // Six characters are drawn from 36, giving for example "app.exe.setlet-k3x9q0".
  for (int i = 0; i < 6; ++i) name += kLetters[random() % 36];
  return name;
}

bool apply(const std::wstring& file, const std::vector<resource_update>& updates) {
  // FALSE keeps the existing resources and changes only the ones listed.
  HANDLE update = BeginUpdateResourceW(file.c_str(), FALSE);
  if (!update) return false;
  for (const resource_update& u : updates) {
    std::wstring type_text, name_text;
    if (!UpdateResourceW(update, resource_id(u.type, type_text), resource_id(u.name, name_text),
                         u.language, const_cast<uint8_t*>(u.data.data()),
                         static_cast<DWORD>(u.data.size()))) {
      EndUpdateResourceW(update, TRUE);  // discarded
      return false;
    }
  }
  return EndUpdateResourceW(update, FALSE) != FALSE;
}

}  // namespace

bool update_resources(const std::string& path, const std::vector<resource_update>& updates) {
  const std::wstring target = win32::wide_from_ansi(path);
  if (target.empty() || GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::wstring temp = temporary_beside(target);
    // TRUE refuses to overwrite, so an existing file is never clobbered. A name clash retries with
    // a new name, and any other copy failure ends the update.
    if (!CopyFileW(target.c_str(), temp.c_str(), TRUE)) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    // The target is replaced only after the copy's update is committed. On any failure the copy is
    // deleted and the target is left as it was.
    const bool done =
        apply(temp, updates) && MoveFileExW(temp.c_str(), target.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) DeleteFileW(temp.c_str());
    return done;
  }
  return false;
}

}  // namespace platform
