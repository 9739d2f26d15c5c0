// The program itself, program starts through the shell, and the process list of the system.
#include "platform/process.h"

#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <windows.h>

#include <cstdint>

#include "platform/debug_output.h"
#include "platform/win32/wide.h"

namespace platform {

// Owns the handle returned by ShellExecuteExW. It is shared by copies of process_handle and closed
// when the last copy goes.
struct process_handle::state {
  HANDLE process = nullptr;
  uint32_t pid = 0;
  ~state() {
    if (process) CloseHandle(process);
  }
};

namespace {

using win32::ansi_from_wide;
using win32::wide_from_ansi;

// Null for an empty text, as the shell functions take "no verb", "no parameters".
const wchar_t* optional_text(const std::wstring& text) {
  return text.empty() ? nullptr : text.c_str();
}

void trace_start(const std::string& verb, const std::string& file, const std::string& parameters,
                 int code) {
  if (!action_trace_enabled()) return;
  // An empty verb is shown as "open". For example, verb "", file a.txt, no parameters and code 42
  // give: start open "a.txt" -> 42.
  trace_action("start " + (verb.empty() ? std::string("open") : verb) + " \"" + file + "\"" +
               (parameters.empty() ? "" : " " + parameters) + " -> " + std::to_string(code));
}

// Releases a COM interface when it goes.
template <class T>
struct com_ptr {
  T* p = nullptr;
  com_ptr() = default;
  // No copies are allowed, so two wrappers never Release the same pointer.
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;
  ~com_ptr() {
    if (p) p->Release();
  }
  // The slot is handed to a call that fills it, and any pointer already held is not released. Each
  // wrapper is therefore filled only once.
  T** out() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The shell-dispatch object of the desktop's own shell view: desktop window among the shell
// windows, its browser's active view, the view's background dispatch object, its Application.
bool desktop_shell_dispatch(com_ptr<IShellDispatch2>& shell) {
  com_ptr<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                              IID_PPV_ARGS(windows.out()))))
    return false;
  VARIANT location{}, root{};
  location.vt = VT_I4;
  location.lVal = CSIDL_DESKTOP;
  long window = 0;
  com_ptr<IDispatch> desktop;
  // FindWindowSW gives S_FALSE when no window matches, so only S_OK counts as found.
  if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                            desktop.out()) != S_OK ||
      !desktop)
    return false;
  com_ptr<IServiceProvider> services;
  com_ptr<IShellBrowser> browser;
  com_ptr<IShellView> view;
  com_ptr<IDispatch> background;
  com_ptr<IShellFolderViewDual> folder_view;
  com_ptr<IDispatch> application;
  // Each step runs only if the one before succeeded. The wrappers release whatever was obtained,
  // in reverse order of declaration, and only the final interface goes to the caller's shell.
  return SUCCEEDED(desktop->QueryInterface(IID_PPV_ARGS(services.out()))) &&
         SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(browser.out()))) &&
         SUCCEEDED(browser->QueryActiveShellView(view.out())) &&
         SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(background.out()))) &&
         SUCCEEDED(background->QueryInterface(IID_PPV_ARGS(folder_view.out()))) &&
         SUCCEEDED(folder_view->get_Application(application.out())) &&
         SUCCEEDED(application->QueryInterface(IID_PPV_ARGS(shell.out())));
}

// The BSTR belongs to the caller, who frees it with VariantClear.
VARIANT text_variant(const std::wstring& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text.c_str());
  return v;
}

}  // namespace

uint32_t process_handle::pid() const {
  return state_ ? state_->pid : 0;
}

// The buffer doubles while the name fills it exactly, which means it was cut short; past 32768
// characters the result is empty. For example, a 300-character path returns 260 on the first try
// and 300 with the 520-character buffer.
std::string module_file_name() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return ansi_from_wide(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

void co_initialize() {
  CoInitialize(nullptr);
}

void co_uninitialize() {
  CoUninitialize();
}

uint32_t current_process_id() {
  return GetCurrentProcessId();
}

int shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                  const std::string& directory, int show) {
  const std::wstring wide_verb = wide_from_ansi(verb), wide_file = wide_from_ansi(file);
  const std::wstring wide_parameters = wide_from_ansi(parameters);
  const std::wstring wide_directory = wide_from_ansi(directory);
  // ShellExecuteW returns a pseudo-handle whose values of 32 or less are error codes. It is
  // narrowed to int for the trace and the caller.
  const auto code = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, optional_text(wide_verb), wide_file.c_str(),
                    optional_text(wide_parameters), optional_text(wide_directory), show));
  trace_start(verb, file, parameters, static_cast<int>(code));
  return static_cast<int>(code);
}

int shell_execute_ex(const std::string& verb, const std::string& file,
                     const std::string& parameters, const std::string& directory, int show,
                     process_handle& process) {
  // The process is reset first, so a failed start leaves the caller holding no process.
  process = process_handle();
  const std::wstring wide_verb = wide_from_ansi(verb), wide_file = wide_from_ansi(file);
  const std::wstring wide_parameters = wide_from_ansi(parameters);
  const std::wstring wide_directory = wide_from_ansi(directory);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = optional_text(wide_verb);
  info.lpFile = wide_file.c_str();
  info.lpParameters = optional_text(wide_parameters);
  info.lpDirectory = optional_text(wide_directory);
  info.nShow = show;
  int code = 0;
  if (ShellExecuteExW(&info)) {
    code = static_cast<int>(reinterpret_cast<intptr_t>(info.hInstApp));
    // hProcess can be null even on success when no new process was started, so the process may
    // stay empty.
    if (info.hProcess) {
      auto s = std::make_shared<process_handle::state>();
      s->process = info.hProcess;
      s->pid = GetProcessId(info.hProcess);
      process.state_ = s;
    }
  } else {
    // The start code the failure stands for, as ShellExecute reports it.
    const DWORD error = GetLastError();
    // hInstApp is preferred when it holds a code from 1 to 32. Otherwise the last error is used if
    // it is at most 32, and kSeErrNoAssociation if not. For example, hInstApp 0 with error 2 gives
    // 2, and error 1155 gives kSeErrNoAssociation.
    code = info.hInstApp && reinterpret_cast<intptr_t>(info.hInstApp) <= 32
               ? static_cast<int>(reinterpret_cast<intptr_t>(info.hInstApp))
               : static_cast<int>(error <= 32 ? error : kSeErrNoAssociation);
  }
  trace_start(verb, file, parameters, code);
  return code;
}

bool desktop_shell_execute(const std::string& verb, const std::string& file,
                           const std::string& parameters, int show) {
  // S_FALSE (already initialised) counts as success and is balanced below. A failure such as
  // another threading mode is not balanced.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  bool started = false;
  {
    com_ptr<IShellDispatch2> shell;
    if (desktop_shell_dispatch(shell)) {
      BSTR name = SysAllocString(wide_from_ansi(file).c_str());
      VARIANT args = text_variant(wide_from_ansi(parameters));
      VARIANT folder = text_variant(L"");
      VARIANT operation = text_variant(wide_from_ansi(verb.empty() ? "open" : verb));
      VARIANT show_state;
      VariantInit(&show_state);
      show_state.vt = VT_I4;
      show_state.lVal = show;
      started = SUCCEEDED(shell->ShellExecute(name, args, folder, operation, show_state));
      VariantClear(&args);
      VariantClear(&folder);
      VariantClear(&operation);
      SysFreeString(name);
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  // The recorded code is 1 or 0 for started or not, not a shell start code.
  trace_start("desktop " + (verb.empty() ? std::string("open") : verb), file, parameters,
              started ? 1 : 0);
  return started;
}

uint32_t wait_for_process(const process_handle& process, uint32_t timeout_ms) {
  if (!process.valid()) return kWaitFailed;
  return WaitForSingleObject(process.state_->process, timeout_ms);
}

uint32_t process_exit_code(const process_handle& process) {
  DWORD code = STILL_ACTIVE;
  // A handle that is invalid or cannot be read reports STILL_ACTIVE, the same as a running
  // process.
  if (!process.valid() || !GetExitCodeProcess(process.state_->process, &code)) return STILL_ACTIVE;
  return code;
}

uint32_t wait_for_input_idle(const process_handle& process, uint32_t timeout_ms) {
  if (!process.valid()) return kWaitFailed;
  return WaitForInputIdle(process.state_->process, timeout_ms);
}

std::vector<process_entry> list_processes() {
  std::vector<process_entry> out;
  // The snapshot fixes the list at one moment. The result is empty if it cannot be taken.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    out.push_back({entry.th32ProcessID, ansi_from_wide(entry.szExeFile)});
  CloseHandle(snapshot);
  return out;
}

bool terminate_process(uint32_t pid, uint32_t exit_code) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!process) return false;
  const bool ended = TerminateProcess(process, exit_code) != FALSE;
  CloseHandle(process);
  return ended;
}

// The raw wide command line is split so each argument arrives as UTF-8 instead of in the code page
// of argv. The program name is dropped in both paths.
std::vector<std::string> program_arguments_utf8(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!wide || count != argc) {
    // The C runtime's split differs from the system's (or failed): keep its arguments.
    if (wide) LocalFree(wide);
    if (argc > 1) args.assign(argv + 1, argv + argc);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(win32::utf8_from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace platform
