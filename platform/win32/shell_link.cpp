// Shortcut files through the shell's link objects (CLSID_ShellLink, IShellLinkW, IPersistFile).
#include <windows.h>
// The COM and shell headers after windows.h.
#include <objbase.h>
#include <shlobj.h>

#include "platform/shell_link.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// COM for the calling thread for as long as a call needs it; a thread that has COM already
// keeps it as it is.
class com_scope {
 public:
  // SUCCEEDED covers both S_OK and S_FALSE (COM was already set up on this thread), and each of
  // them needs its own CoUninitialize. A thread that is already in another apartment mode fails
  // here, so COM is left untouched on that thread.
  com_scope() : initialized_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~com_scope() {
    if (initialized_) CoUninitialize();
  }
  com_scope(const com_scope&) = delete;
  com_scope& operator=(const com_scope&) = delete;

 private:
  bool initialized_;
};

// Holds one interface reference and releases it when it leaves scope. Callers declare these after
// their com_scope, so the references are released before CoUninitialize runs.
template <typename T>
struct com_ptr {
  T* p = nullptr;
  ~com_ptr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// The QueryInterface runs only if creation succeeded. On any failure the caller's com_ptr releases
// whatever pointer was already obtained.
bool make_link(com_ptr<IShellLinkW>& link, com_ptr<IPersistFile>& file) {
  return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link.p))) &&
         SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)));
}

}  // namespace

bool read_shell_link(const std::string& path, shell_link& out) {
  com_scope com;
  com_ptr<IShellLinkW> link;
  com_ptr<IPersistFile> file;
  if (!make_link(link, file)) return false;
  if (FAILED(file->Load(win32::wide_from_ansi(path).c_str(), STGM_READ))) return false;
  // wide_from_buffer stops at the first zero or at MAX_PATH, so the buffer is never read past its
  // end. Clearing the first character between getters keeps one field's text out of the next.
  wchar_t text[MAX_PATH] = {};
  // SLGP_UNCPRIORITY asks for the UNC form of the target. A field whose getter fails keeps
  // whatever `out` already held.
  if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_UNCPRIORITY)))
    out.target = win32::ansi_from_wide(win32::wide_from_buffer(text, MAX_PATH));
  text[0] = 0;
  if (SUCCEEDED(link->GetArguments(text, MAX_PATH)))
    out.arguments = win32::ansi_from_wide(win32::wide_from_buffer(text, MAX_PATH));
  text[0] = 0;
  if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)))
    out.working_folder = win32::ansi_from_wide(win32::wide_from_buffer(text, MAX_PATH));
  text[0] = 0;
  int index = 0;
  if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &index))) {
    out.icon_location = win32::ansi_from_wide(win32::wide_from_buffer(text, MAX_PATH));
    out.icon_index = index;
  }
  // The result is true once the link has loaded, even if some getters failed.
  return true;
}

bool write_shell_link(const std::string& path, const shell_link& link_data) {
  com_scope com;
  com_ptr<IShellLinkW> link;
  com_ptr<IPersistFile> file;
  if (!make_link(link, file)) return false;
  // Only the Save result decides the return value. TRUE makes the saved path the object's current
  // file.
  link->SetPath(win32::wide_from_ansi(link_data.target).c_str());
  link->SetIconLocation(win32::wide_from_ansi(link_data.icon_location).c_str(),
                        link_data.icon_index);
  link->SetWorkingDirectory(win32::wide_from_ansi(link_data.working_folder).c_str());
  link->SetArguments(win32::wide_from_ansi(link_data.arguments).c_str());
  return SUCCEEDED(file->Save(win32::wide_from_ansi(path).c_str(), TRUE));
}

}  // namespace platform
