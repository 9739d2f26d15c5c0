// The running program and other processes: the program's own file, starting programs and
// documents with the ShellExecute rules and result codes, waiting, listing and ending
// processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The full path of the program file in Windows form (GetModuleFileName's role), or an
// empty text when it cannot be had.
std::string module_file_name();

// COM initialisation for the calling thread. Nothing needs doing where there is no COM.
void co_initialize();
void co_uninitialize();

uint32_t current_process_id();

// ShellExecute result codes: above 32 means started.
inline constexpr int kShellExecuteStarted = 42;
inline constexpr int kSeErrFileNotFound = 2;
inline constexpr int kSeErrPathNotFound = 3;
inline constexpr int kSeErrAccessDenied = 5;
inline constexpr int kSeErrOutOfMemory = 8;
inline constexpr int kErrorBadFormat = 11;
inline constexpr int kSeErrNoAssociation = 31;

// Show states (accepted, but a host program decides its own window).
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShow = 5;
inline constexpr int kSwShowNoActivate = 8;

// A started process (the handle ShellExecuteEx keeps). When the last copy goes without the
// process having been waited for, it is collected in the background once it ends.
class process_handle {
 public:
  process_handle() = default;
  bool valid() const { return state_ != nullptr; }
  uint32_t pid() const;
  struct state;
  std::shared_ptr<state> state_;
};

// ShellExecute: on Windows the shell's own call. On the emulated machine: "open" (or an empty verb,
// "runas", "explore", "edit", "print") of a program, document, folder or web address. `file` is a
// Windows-form or host path, or a bare program name searched in `directory`, the current folder,
// the system folders and the search path. A host file that is executable is run with the parameters
// (split by the Windows command-line rules); a Windows program ("MZ" header) runs through the
// machine's runner (such as wine), and without a runner is not started (31); documents, folders and
// web addresses go to the machine's opener (xdg-open by default); a target that would read as an
// option of the opener (it starts with '-' and names no file) is not handed on (2). Returns 42
// when started, else 2 (file not found), 3 (folder not found), 5 (access denied), 11 (bad format)
// or 31 (no program to open it with).
int shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                  const std::string& directory, int show);

// ShellExecuteEx with the process handle kept: as shell_execute, and `process` receives the
// started process (the program, its runner, or the opener).
int shell_execute_ex(const std::string& verb, const std::string& file,
                     const std::string& parameters, const std::string& directory, int show,
                     process_handle& process);

// ShellExecute handed to the interactive desktop's shell (its shell-dispatch object), so that
// the program runs as the desktop session's user rather than with this process's rights.
// True when the shell accepted the start. Here the desktop session is the user's own, and the
// start follows the rules of shell_execute.
bool desktop_shell_execute(const std::string& verb, const std::string& file,
                           const std::string& parameters, int show);

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

// WaitForSingleObject on a process: 0 once it has ended, 258 when the time-out passes first,
// 0xFFFFFFFF for an invalid handle.
uint32_t wait_for_process(const process_handle& process, uint32_t timeout_ms);

// The exit code of an ended process (GetExitCodeProcess); 259 (STILL_ACTIVE) while it runs.
uint32_t process_exit_code(const process_handle& process);

// WaitForInputIdle: 0 once the process waits for input (it sleeps in the kernel rather than
// computing) or has ended, 258 on time-out, 0xFFFFFFFF for an invalid handle.
uint32_t wait_for_input_idle(const process_handle& process, uint32_t timeout_ms);

struct process_entry {
  uint32_t pid = 0;
  std::string exe_name;  // file name of the executable without folder, such as "app.exe"
};

// A snapshot of the running processes (the toolhelp snapshot's role). On the emulated machine
// these are the program itself and the processes started through the machine (programs, their
// runner, the opener) while they run; processes those start in turn, and every other process
// of the host, are not the machine's. Programs run through the runner are listed under their
// Windows file name.
std::vector<process_entry> list_processes();

// TerminateProcess. On the emulated machine only a process that list_processes may list can be
// ended (false for any other); the host cannot set the exit code of a killed process, and it
// ends at once.
bool terminate_process(uint32_t pid, uint32_t exit_code);

// Splits a command line by the Windows rules (CommandLineToArgvW): spaces separate arguments,
// double quotes group, backslashes escape quotes only when they precede one.
std::vector<std::string> split_command_line(const std::string& command_line);

// The arguments the program was started with, after the program's own name, in UTF-8. On
// Windows they are taken from the UTF-16 command line (`argv` holds them in the ANSI code
// page, where a character it lacks is lost); elsewhere they are `argv` itself.
std::vector<std::string> program_arguments_utf8(int argc, char** argv);

}  // namespace platform
