#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace platform {

struct process_handle::state {
  pid_t pid = 0;
  bool child = true;  // started by us, so waitpid works
  std::mutex lock;
  bool ended = false;
  int status = 0;
  ~state();
};

namespace {

// The machine's processes are the ones started through it; other host processes are none of
// its business. Each started process stays recorded until it is collected, and it is collected
// only under this lock, so while the lock is held a recorded number names our own child
// (running, or ended and not yet collected), never a process that later got the same number.
// Both outlive every thread that may still collect a child at exit.
std::mutex& started_lock = *new std::mutex;
std::set<pid_t>& started = *new std::set<pid_t>;

void record_started(pid_t pid) {
  std::lock_guard<std::mutex> lock(started_lock);
  started.insert(pid);
}

// waitpid on a child of ours; a collected child is no longer one of the machine's processes.
pid_t collect(pid_t pid, int* status, int options) {
  std::lock_guard<std::mutex> lock(started_lock);
  const pid_t r = waitpid(pid, status, options);
  const int err = errno;
  if (r == pid || (r < 0 && err == ECHILD)) started.erase(pid);
  errno = err;
  return r;
}

// Non-blocking check whether a process of ours has ended; collects it when it has.
bool poll_ended(process_handle::state& s) {
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.ended) return true;
  if (s.child) {
    int status = 0;
    const pid_t r = collect(s.pid, &status, WNOHANG);
    if (r == s.pid) {
      s.ended = true;
      s.status = status;
    } else if (r < 0 && errno == ECHILD) {
      s.ended = true;
    }
  } else if (kill(s.pid, 0) != 0 && errno == ESRCH) {
    s.ended = true;
  }
  return s.ended;
}

char process_state_letter(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = content.rfind(')');
  if (close == std::string::npos || close + 2 >= content.size()) return 0;
  return content[close + 2];
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name a process is listed under: its executable's, or for a program run by wine
// the Windows path wine shows as its first argument.
std::string process_name(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string name;
  char target[PATH_MAX];
  const ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    name = base_name(std::string(target, static_cast<size_t>(n)));
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() &&
        name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
      name.resize(name.size() - deleted.size());
  }
  if (name.empty() || name.find("wine") != std::string::npos) {
    std::ifstream cmd(base + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(cmd, argv0, '\0');
    if (!argv0.empty()) name = base_name(argv0);
  }
  if (name.empty()) {
    std::ifstream comm(base + "/comm");
    std::getline(comm, name);
  }
  return name;
}

bool is_url(const std::string& target) {
  const size_t colon = target.find("://");
  if (colon != std::string::npos && colon > 1) {
    for (size_t i = 0; i < colon; ++i) {
      const char c = target[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
        return false;
    }
    return true;
  }
  return iequals_ascii(target.substr(0, 4), "www.") ||
         iequals_ascii(target.substr(0, 7), "mailto:");
}

// Splits a setting command such as "wine" or "my-opener --flag" on spaces (quotes group).
std::vector<std::string> command_words(const std::string& command) {
  return split_command_line(command);
}

int errno_to_code(int err) {
  switch (err) {
    case 0:
      return kShellExecuteStarted;
    case ENOENT:
      return kSeErrFileNotFound;
    case ENOTDIR:
      return kSeErrPathNotFound;
    case EACCES:
    case EPERM:
      return kSeErrAccessDenied;
    case ENOEXEC:
      return kErrorBadFormat;
    case ENOMEM:
      return kSeErrOutOfMemory;
    default:
      return kSeErrNoAssociation;
  }
}

// Starts argv (argv[0] searched on the host's PATH when it has no slash) in `dir`. Returns the
// errno of a failed start, 0 when the program runs.
int spawn(const std::vector<std::string>& args, const std::string& dir, pid_t& pid) {
  if (args.empty()) return ENOENT;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    return err;
  }
  if (pid == 0) {
    close(fds[0]);
    setpgid(0, 0);
    int err = 0;
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      err = errno;
    } else {
      execvp(argv[0], argv.data());
      err = errno;
    }
    ssize_t ignored = write(fds[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(fds[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    waitpid(pid, nullptr, 0);
    return err;
  }
  return 0;
}

std::shared_ptr<process_handle::state> make_state(pid_t pid) {
  auto s = std::make_shared<process_handle::state>();
  s->pid = pid;
  return s;
}

int start(const std::vector<std::string>& args, const std::string& dir, process_handle* out) {
  pid_t pid = 0;
  const int err = spawn(args, dir, pid);
  if (err != 0) return errno_to_code(err);
  record_started(pid);
  auto s = make_state(pid);
  if (out) out->state_ = s;
  return kShellExecuteStarted;
}

bool host_file_exists(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0;
}

// A command reads an argument that starts with '-' as an option of its own. A file of that
// name is named through the folder instead; anything else of that form cannot be handed on.
// (xdg-open, the usual opener, takes no "--" to end its options.)
std::optional<std::string> as_operand(const std::string& target) {
  if (target.empty() || target[0] != '-') return target;
  if (host_file_exists(target)) return "./" + target;
  return std::nullopt;
}

// Opens a document, folder or address with the machine's opener. The opener normally hands
// the work on and ends at once; its failure means nothing could open the target.
int open_with_opener(const std::string& target, const std::string& dir, process_handle* out) {
  std::vector<std::string> args = command_words(current_machine_settings().opener);
  if (args.empty()) return kSeErrNoAssociation;
  const std::optional<std::string> operand = as_operand(target);
  if (!operand) return kSeErrFileNotFound;
  args.push_back(*operand);
  pid_t pid = 0;
  const int err = spawn(args, dir, pid);
  if (err != 0) return kSeErrNoAssociation;
  record_started(pid);
  auto s = make_state(pid);
  if (out) out->state_ = s;
  process_handle h;
  h.state_ = s;
  if (wait_for_process(h, 5000) == kWaitObject0) {
    std::lock_guard<std::mutex> lock(s->lock);
    if (!WIFEXITED(s->status) || WEXITSTATUS(s->status) != 0) return kSeErrNoAssociation;
  }
  return kShellExecuteStarted;
}

// Finds a bare program name the way ShellExecute does: the given folder, the current folder,
// the system folders, the Windows search path; then the host's search path.
std::string search_program(const std::string& name, const std::string& dir) {
  std::vector<std::string> folders;
  if (!dir.empty()) folders.push_back(dir);
  folders.push_back(".");
  folders.push_back(system_folder());
  folders.push_back(windows_folder());
  if (auto path = get_environment_variable("Path")) {
    size_t start = 0;
    while (start <= path->size()) {
      size_t end = path->find(';', start);
      if (end == std::string::npos) end = path->size();
      if (end > start) folders.push_back(path->substr(start, end - start));
      start = end + 1;
    }
  }
  const bool has_extension = name.find('.') != std::string::npos;
  for (const std::string& folder : folders) {
    for (const std::string& candidate : {name, has_extension ? std::string() : name + ".exe"}) {
      if (candidate.empty()) continue;
      const std::string host = windows_to_host_path(folder + "\\" + candidate);
      if (host_file_exists(host)) return host;
    }
  }
  if (const char* host_path = std::getenv("PATH")) {
    std::string p = host_path;
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      const std::string candidate = p.substr(start, end - start) + "/" + name;
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return {};
}

bool starts_with_mz(const std::string& host) {
  char magic[2] = {0, 0};
  std::ifstream in(host, std::ios::binary);
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

int execute_untraced(const std::string& verb, const std::string& file,
                     const std::string& parameters, const std::string& directory,
                     process_handle* out) {
  static const char* const kVerbs[] = {"", "open", "runas", "explore", "edit", "print"};
  bool known = false;
  for (const char* v : kVerbs) known = known || iequals_ascii(verb, v);
  if (!known) return kSeErrNoAssociation;
  if (file.empty()) return kSeErrFileNotFound;

  const std::string dir = directory.empty() ? std::string() : windows_to_host_path(directory);
  if (!dir.empty() && !host_file_exists(dir)) return kSeErrPathNotFound;
  if (is_url(file)) return open_with_opener(file, dir, out);

  std::string host;
  const bool bare = file.find_first_of("\\/:") == std::string::npos;
  if (bare) {
    host = search_program(file, directory);
    if (host.empty()) return kSeErrFileNotFound;
  } else {
    host = windows_to_host_path(file);
    if (host[0] != '/' && !dir.empty()) host = dir + "/" + host;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    const size_t slash = host.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : host.substr(0, slash);
    return host_file_exists(parent.empty() ? "/" : parent) ? kSeErrFileNotFound
                                                           : kSeErrPathNotFound;
  }
  if (S_ISDIR(st.st_mode) || iequals_ascii(verb, "explore") || iequals_ascii(verb, "edit") ||
      iequals_ascii(verb, "print"))
    return open_with_opener(host, dir, out);

  const std::vector<std::string> params = split_command_line(parameters);
  if (starts_with_mz(host)) {
    std::vector<std::string> args = command_words(current_machine_settings().runner);
    const std::optional<std::string> program = as_operand(host);
    if (args.empty() || !program) return kSeErrNoAssociation;
    args.push_back(*program);
    args.insert(args.end(), params.begin(), params.end());
    const int code = start(args, dir, out);
    return code == kSeErrFileNotFound ? kSeErrNoAssociation : code;
  }
  if (S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0) {
    std::vector<std::string> args{host.find('/') == std::string::npos ? "./" + host : host};
    args.insert(args.end(), params.begin(), params.end());
    return start(args, dir, out);
  }
  return open_with_opener(host, dir, out);
}

int execute(const std::string& verb, const std::string& file, const std::string& parameters,
            const std::string& directory, process_handle* out) {
  const int code = execute_untraced(verb, file, parameters, directory, out);
  if (action_trace_enabled())
    trace_action("start " + (verb.empty() ? std::string("open") : verb) + " \"" + file + "\"" +
                 (parameters.empty() ? "" : " " + parameters) + " -> " + std::to_string(code));
  return code;
}

}  // namespace

process_handle::state::~state() {
  if (!child || ended) return;
  // Nobody waits any more: collect the process once it ends, so it leaves no zombie.
  const pid_t p = pid;
  int status = 0;
  if (collect(p, &status, WNOHANG) != 0) return;
  std::thread([p] {
    // Waits without collecting, so that the child is collected under the lock.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(p), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    collect(p, nullptr, 0);
  }).detach();
}

uint32_t process_handle::pid() const {
  return state_ ? static_cast<uint32_t>(state_->pid) : 0;
}

std::string module_file_name() {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return host_to_windows_path(std::string(buffer.data(), static_cast<size_t>(n)));
}

void co_initialize() {}
void co_uninitialize() {}

uint32_t current_process_id() {
  return static_cast<uint32_t>(getpid());
}

int shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                  const std::string& directory, int /*show*/) {
  return execute(verb, file, parameters, directory, nullptr);
}

int shell_execute_ex(const std::string& verb, const std::string& file,
                     const std::string& parameters, const std::string& directory, int /*show*/,
                     process_handle& process) {
  process = process_handle();
  return execute(verb, file, parameters, directory, &process);
}

bool desktop_shell_execute(const std::string& verb, const std::string& file,
                           const std::string& parameters, int show) {
  co_initialize();
  const bool started = shell_execute(verb, file, parameters, "", show) > 32;
  co_uninitialize();
  return started;
}

uint32_t wait_for_process(const process_handle& process, uint32_t timeout_ms) {
  if (!process.valid()) return kWaitFailed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto pause = std::chrono::microseconds(200);
  while (!poll_ended(*process.state_)) {
    if (timeout_ms != kInfinite && std::chrono::steady_clock::now() >= deadline)
      return kWaitTimeout;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(10)) pause *= 2;
  }
  return kWaitObject0;
}

uint32_t process_exit_code(const process_handle& process) {
  if (!process.valid() || !poll_ended(*process.state_)) return 259;
  std::lock_guard<std::mutex> lock(process.state_->lock);
  const int status = process.state_->status;
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  return 1;
}

uint32_t wait_for_input_idle(const process_handle& process, uint32_t timeout_ms) {
  if (!process.valid()) return kWaitFailed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (poll_ended(*process.state_)) return kWaitObject0;
    const char state = process_state_letter(process.state_->pid);
    if (state == 'S' || state == 'Z' || state == 'X' || state == 0) return kWaitObject0;
    if (timeout_ms != kInfinite && std::chrono::steady_clock::now() >= deadline)
      return kWaitTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<process_entry> list_processes() {
  std::vector<process_entry> out;
  std::lock_guard<std::mutex> lock(started_lock);
  std::set<pid_t> machine = started;
  machine.insert(getpid());  // the program itself runs on the machine too
  for (const pid_t pid : machine) {
    // An ended process is no longer listed, even before it is collected.
    const char state = process_state_letter(pid);
    if (state == 0 || state == 'Z' || state == 'X') continue;
    const std::string name = process_name(pid);
    if (!name.empty()) out.push_back({static_cast<uint32_t>(pid), utf8_to_ansi(name)});
  }
  return out;
}

bool terminate_process(uint32_t pid, uint32_t /*exit_code*/) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  const auto host_pid = static_cast<pid_t>(pid);
  std::lock_guard<std::mutex> lock(started_lock);
  if (host_pid != getpid() && started.count(host_pid) == 0) return false;
  return kill(host_pid, SIGKILL) == 0;
}

std::vector<std::string> program_arguments_utf8(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace platform
