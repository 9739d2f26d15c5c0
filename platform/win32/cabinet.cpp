// Cabinets through the setup facility's cabinet walk (SetupIterateCabinetW): the system's own
// extraction, so the program carries no cabinet decoder of its own.
#include "platform/cabinet.h"

#include <windows.h>
// setupapi.h needs windows.h first.
#include <setupapi.h>

#include "platform/win32/wide.h"

namespace platform {
namespace {

struct walk_state {
  const cabinet_placer* place = nullptr;
  bool failed = false;
};

UINT file_in_cabinet(walk_state& state, FILE_IN_CABINET_INFO_W& info) {
  std::string target;
  const cabinet_step step = (*state.place)(win32::ansi_from_wide(info.NameInCabinet), target);
  if (step == cabinet_step::skip) return FILEOP_SKIP;
  const std::wstring wide = win32::wide_from_ansi(target);
  if (step == cabinet_step::stop || wide.empty() || wide.size() >= MAX_PATH) {
    state.failed = true;
    SetLastError(ERROR_INVALID_NAME);
    return FILEOP_ABORT;
  }
  lstrcpynW(info.FullTargetName, wide.c_str(), MAX_PATH);
  return FILEOP_DOIT;
}

UINT CALLBACK on_notification(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR) {
  auto& state = *static_cast<walk_state*>(context);
  switch (notification) {
    case SPFILENOTIFY_FILEINCABINET:
      return file_in_cabinet(state, *reinterpret_cast<FILE_IN_CABINET_INFO_W*>(param1));
    case SPFILENOTIFY_FILEEXTRACTED: {
      const UINT error = reinterpret_cast<FILEPATHS_W*>(param1)->Win32Error;
      if (error != NO_ERROR) state.failed = true;
      return error;
    }
    case SPFILENOTIFY_NEEDNEWCABINET:
      // A cabinet of a set: the next file of the set is not looked for.
      state.failed = true;
      return ERROR_FILE_NOT_FOUND;
    default:
      return NO_ERROR;
  }
}

}  // namespace

bool extract_cabinet(const std::string& cabinet, const cabinet_placer& place) {
  const std::wstring path = win32::wide_from_ansi(cabinet);
  if (path.empty()) return false;
  walk_state state{&place};
  const BOOL walked = SetupIterateCabinetW(path.c_str(), 0, on_notification, &state);
  return walked && !state.failed;
}

}  // namespace platform
