// setlet-bench: runs each workload under setlet-run and under tclsh, checks that both computed
// the expected result, and prints wall time and peak memory side by side with their ratios.
//
// A workload is a pair NAME.script / NAME.tcl in the workloads folder. The script names its
// expected result in a comment line:
//   // check: VAR VALUE          the final global VAR has the text VALUE
//   // check-length: VAR LENGTH  the final global VAR is a text of LENGTH characters
// The Tcl version prints VALUE (or LENGTH) as the last line of its standard output.
//
// With --scale each workload that has a scale line also runs at ten times its size:
//   // scale: SIZE SCALED iterations COUNT SCALED_COUNT check SCALED_VALUE
// Every number SIZE in both files becomes SCALED (whole numbers only), the check expects
// SCALED_VALUE, and the cost per iteration is the CPU time above the startup workload's
// divided by COUNT (or SCALED_COUNT).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef SETLET_BENCH_VERSION
// Each default can be replaced with a `-D` definition at build time.
#define SETLET_BENCH_VERSION "0"
#endif
#ifndef SETLET_BENCH_DEFAULT_RUN
#define SETLET_BENCH_DEFAULT_RUN "setlet-run"
#endif
#ifndef SETLET_BENCH_DEFAULT_WORKLOADS
#define SETLET_BENCH_DEFAULT_WORKLOADS "workloads"
#endif

namespace fs = std::filesystem;

namespace {

// Settings from the command line; `only` holds the named workloads, and empty means all of them.
struct Options {
  std::string setlet_run = SETLET_BENCH_DEFAULT_RUN;
  std::string tclsh = "/usr/bin/tclsh";
  std::string workloads = SETLET_BENCH_DEFAULT_WORKLOADS;
  // `parse_args` accepts 1 to 100.
  int repeat = 3;
  bool scale = false;
  std::vector<std::string> only;
};

// Parsed from a "// scale:" line. `size` and `scaled` stay text because they are substituted into
// file text.
struct Scale {
  std::string size, scaled;
  double iterations = 0, scaled_iterations = 0;
  std::string scaled_check;
};

struct Check {
  std::string variable;
  std::string value;  // expected text, or the expected length when by_length
  bool by_length = false;
};

// The script and Tcl files share a stem; `scale` is empty when the script has no valid scale line.
struct Workload {
  std::string name;
  fs::path script;
  fs::path tcl;
  Check check;
  std::optional<Scale> scale;
};

// `started` is false when `pipe`, `fork` or `wait4` failed. A child killed by a signal reports 128
// plus the signal number.
struct RunResult {
  bool started = false;
  int exit_code = -1;
  double seconds = 0;
  double cpu_seconds = 0;  // user + system time of the child
  long peak_kb = 0;
  std::string output;  // standard output, when captured
};

// Across the timed runs, the times are minimums and `peak_kb` is the maximum.
struct Measurement {
  bool ok = false;
  std::string error;
  double best_seconds = 0;
  double best_cpu_seconds = 0;
  long peak_kb = 0;
};

void print_help() {
  std::printf(
      "usage: setlet-bench [OPTIONS] [WORKLOAD...]\n"
      "Runs every workload (or the named ones) under setlet-run and tclsh, checks each\n"
      "result once, then times it; prints the best wall time of the timed runs, the peak\n"
      "resident memory and the setlet/tclsh ratios.\n"
      "Exits with 0 when every workload ran and computed its expected result.\n"
      "\n"
      "  --setlet-run PATH  the setlet-run program (default: %s)\n"
      "  --tclsh PATH       the Tcl shell (default: /usr/bin/tclsh)\n"
      "  --workloads DIR    folder of NAME.script / NAME.tcl pairs (default: %s)\n"
      "  --repeat N         timed runs per workload and interpreter (default: 3)\n"
      "  --scale            also run each workload at ten times its size and print the\n"
      "                     cost per iteration and peak memory of both sizes\n"
      "  --list             list the workloads and exit\n"
      "  --help             show this text\n"
      "  --version          show the version\n",
      SETLET_BENCH_DEFAULT_RUN, SETLET_BENCH_DEFAULT_WORKLOADS);
}

// Runs argv with its standard input from /dev/null, its standard output captured (or thrown
// away) and its standard error thrown away; measures wall time and the child's peak RSS.
RunResult run_child(const std::vector<std::string>& argv, bool capture) {
  // Returned as is on early failure: `started` false and `exit_code` -1.
  RunResult result;
  int pipe_fds[2] = {-1, -1};
  if (capture && pipe(pipe_fds) != 0) return result;

  // The clock starts before `fork`, so wall time includes fork and exec.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    if (capture) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    return result;
  }
  if (pid == 0) {
    // If /dev/null cannot be opened, the child keeps the inherited streams.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDERR_FILENO);
      if (!capture) dup2(null_fd, STDOUT_FILENO);
    }
    // This runs after the /dev/null redirection, so the pipe replaces standard output.
    if (capture) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    // The pointers refer into `argv`'s strings, which stay alive in the child until `execv`.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // `execv` does not search PATH, so `argv[0]` must be a usable path. An exec failure shows up
    // as exit code 127 with `started` still true.
    execv(args[0], args.data());
    // `_exit` skips the atexit handlers and stdio buffers copied from the parent.
    _exit(127);
  }

  result.started = true;
  if (capture) {
    // The parent closes its write end so `read` returns 0 once the child closes its output.
    // Draining before `wait4` keeps the child from blocking on a full pipe.
    close(pipe_fds[1]);
    char buffer[65536];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      result.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
  }

  int status = 0;
  struct rusage usage {};
  // `wait4` yields the resource use of this child alone; it is retried when interrupted.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      result.started = false;
      return result;
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  result.seconds = std::chrono::duration<double>(stop - start).count();
  // For example, 1 s 250000 µs user plus 0 s 500000 µs system gives 1.75 s.
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.peak_kb = usage.ru_maxrss;  // kilobytes on Linux
  // For example, a child killed by signal 9 reports 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// For example, "  x\r\n" gives "x", and all-blank text gives "".
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Reads the "// check:" or "// check-length:" line of a workload script.
std::optional<Check> read_check(const fs::path& script) {
  // Only the first check or check-length line counts: if it lacks two fields, the result is empty.
  // The 9 and 16 are the prefix lengths. For example, "// check: total 5050" gives variable
  // "total" and value "5050".
  std::ifstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    Check check;
    std::string rest;
    // `rfind(prefix, 0) == 0` is a starts-with test; lines are trimmed first, so indentation is
    // allowed.
    if (line.rfind("// check:", 0) == 0) {
      rest = line.substr(9);
    } else if (line.rfind("// check-length:", 0) == 0) {
      rest = line.substr(16);
      check.by_length = true;
    } else {
      continue;
    }
    std::istringstream fields(rest);
    if (!(fields >> check.variable >> check.value)) return std::nullopt;
    return check;
  }
  return std::nullopt;
}

// Reads the "// scale:" line of a workload script, if it has one.
std::optional<Scale> read_scale(const fs::path& script) {
  // Only the first scale line is read; a malformed one leaves the workload unscaled. For example,
  // "// scale: 1000 10000 iterations 1000 10000 check X" gives size "1000", scaled "10000", 1000
  // and 10000 iterations, and check "X".
  std::ifstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.rfind("// scale:", 0) != 0) continue;
    std::istringstream fields(line.substr(9));
    Scale scale;
    std::string iterations_word, check_word;
    if (!(fields >> scale.size >> scale.scaled >> iterations_word >> scale.iterations >>
          scale.scaled_iterations >> check_word >> scale.scaled_check) ||
        iterations_word != "iterations" || check_word != "check" || scale.iterations <= 0 ||
        scale.scaled_iterations <= 0)
      return std::nullopt;
    return scale;
  }
  return std::nullopt;
}

// The text with every whole number `from` replaced by `to`.
std::string replace_number(const std::string& text, const std::string& from,
                           const std::string& to) {
  // A match counts only when no digit comes just before or after it. With from "1000", "n = 1000;"
  // and "a1000" change, "21000" and "10001" do not, and "1000.5" becomes "10000.5".
  std::string out;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, from.size(), from) == 0 && (i == 0 || !digit(text[i - 1])) &&
        (i + from.size() >= text.size() || !digit(text[i + from.size()]))) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Writes the workload at ten times its size into `folder`; the copy checks the scaled value.
std::optional<Workload> scaled_copy(const Workload& w, const fs::path& folder) {
  if (!w.scale) return std::nullopt;
  // Returns whether the output file was written; an unreadable source yields empty text.
  auto copy = [&](const fs::path& from, const fs::path& to) {
    std::ifstream in(from);
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream out(to);
    out << replace_number(text.str(), w.scale->size, w.scale->scaled);
    return static_cast<bool>(out);
  };
  Workload scaled = w;
  // The copies keep their file names in the scratch folder, so the name and the .script/.tcl
  // pairing are unchanged.
  scaled.script = folder / w.script.filename();
  scaled.tcl = folder / w.tcl.filename();
  if (!copy(w.script, scaled.script) || !copy(w.tcl, scaled.tcl)) return std::nullopt;
  // The variable and `by_length` are kept; only the expected value changes.
  scaled.check.value = w.scale->scaled_check;
  return scaled;
}

std::vector<Workload> find_workloads(const Options& options, std::string& error) {
  // Workloads filtered out by `only` are skipped before their files are checked, so a faulty
  // unnamed workload does not stop the run. Any selected workload without a .tcl file or a check
  // line ends the search with an error and an empty list.
  std::vector<Workload> found;
  std::error_code ec;
  // If the folder cannot be opened, the iterator starts at its end and `ec` is checked after the
  // loop.
  for (const auto& entry : fs::directory_iterator(options.workloads, ec)) {
    if (entry.path().extension() != ".script") continue;
    Workload workload;
    workload.name = entry.path().stem().string();
    workload.script = entry.path();
    workload.tcl = fs::path(entry.path()).replace_extension(".tcl");
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), workload.name) == options.only.end())
      continue;
    if (!fs::exists(workload.tcl)) {
      error = "workload " + workload.name + " has no " + workload.tcl.string();
      return {};
    }
    auto check = read_check(workload.script);
    if (!check) {
      error = "workload " + workload.name + " has no valid '// check:' line";
      return {};
    }
    workload.check = *check;
    workload.scale = read_scale(workload.script);
    found.push_back(workload);
  }
  if (ec) {
    error = "cannot read " + options.workloads + ": " + ec.message();
    return {};
  }
  // A name given on the command line that matched no .script file is an error.
  for (const auto& name : options.only) {
    const bool known =
        std::any_of(found.begin(), found.end(), [&](const Workload& w) { return w.name == name; });
    if (!known) {
      error = "no workload named " + name;
      return {};
    }
  }
  // `directory_iterator` order is unspecified, so sorting keeps the output stable.
  std::sort(found.begin(), found.end(),
            [](const Workload& a, const Workload& b) { return a.name < b.name; });
  return found;
}

// The value of VAR in setlet-run's --dump output: the line "[script]VAR:VALUE".
std::optional<std::string> dumped_value(const std::string& dump, const std::string& variable) {
  // The first line with the prefix wins, and its whole rest is the value, colons included. For
  // example, "[script]total:5050" gives "5050" for "total".
  const std::string prefix = "[script]" + variable + ":";
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return std::nullopt;
}

std::string last_line(const std::string& output) {
  // For example, "a\nb\n\n" trims to "a\nb", and the result is "b".
  const std::string trimmed = trim(output);
  const auto newline = trimmed.find_last_of('\n');
  return trim(newline == std::string::npos ? trimmed : trimmed.substr(newline + 1));
}

// Returns "" when the result matches, otherwise a message. A length check compares the decimal
// byte count of the dumped value.
std::string verify_setlet(const Options& options, const Workload& workload) {
  const auto run = run_child({options.setlet_run, "--dump", workload.script.string()}, true);
  if (!run.started) return "cannot start " + options.setlet_run;
  if (run.exit_code != 0) return "setlet-run exited with " + std::to_string(run.exit_code);
  const auto value = dumped_value(run.output, workload.check.variable);
  if (!value) return "no global " + workload.check.variable + " after the run";
  const std::string got = workload.check.by_length ? std::to_string(value->size()) : *value;
  if (got != workload.check.value)
    return workload.check.variable + (workload.check.by_length ? " has length " : " is ") + got +
           ", expected " + workload.check.value;
  return "";
}

std::string verify_tcl(const Options& options, const Workload& workload) {
  // The expected value is compared with the last non-blank line of tclsh's output.
  const auto run = run_child({options.tclsh, workload.tcl.string()}, true);
  if (!run.started) return "cannot start " + options.tclsh;
  if (run.exit_code != 0) return "tclsh exited with " + std::to_string(run.exit_code);
  const std::string got = last_line(run.output);
  if (got != workload.check.value)
    return "tclsh printed " + got + ", expected " + workload.check.value;
  return "";
}

// Output is discarded during timed runs, and the first failing run ends the measurement. For
// example, runs of 1.2, 1.0 and 1.1 s give 1.0 s.
Measurement measure(const std::vector<std::string>& argv, int repeat) {
  Measurement m;
  for (int i = 0; i < repeat; ++i) {
    const auto run = run_child(argv, false);
    if (!run.started || run.exit_code != 0) {
      m.error = "a timed run failed (exit " + std::to_string(run.exit_code) + ")";
      return m;
    }
    // The first run seeds the minimum, since the starting 0 would always win.
    m.best_seconds = i == 0 ? run.seconds : std::min(m.best_seconds, run.seconds);
    m.best_cpu_seconds = i == 0 ? run.cpu_seconds : std::min(m.best_cpu_seconds, run.cpu_seconds);
    m.peak_kb = std::max(m.peak_kb, run.peak_kb);
  }
  m.ok = true;
  return m;
}

// Gives "-" when the denominator is not positive, for example zero CPU time. Otherwise 150 over
// 100 gives "1.5x".
std::string ratio(double ours, double theirs) {
  if (theirs <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", ours / theirs);
  return text;
}

// Returns false when `main` must exit with `exit_code`: 0 after help or version, 2 after a usage
// error. A lone "-" and any other non-option become workload names.
bool parse_args(int argc, char** argv, Options& options, bool& list_only, int& exit_code) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument as the option's value.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "setlet-bench: %s needs a value\n", arg.c_str());
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      print_help();
      exit_code = 0;
      return false;
    }
    if (arg == "--version") {
      std::printf("setlet-bench %s\n", SETLET_BENCH_VERSION);
      exit_code = 0;
      return false;
    }
    std::string repeat;
    bool good = true;
    if (arg == "--setlet-run") {
      good = value(options.setlet_run);
    } else if (arg == "--tclsh") {
      good = value(options.tclsh);
    } else if (arg == "--workloads") {
      good = value(options.workloads);
    } else if (arg == "--repeat") {
      good = value(repeat);
      if (good) {
        char* end = nullptr;
        const long n = std::strtol(repeat.c_str(), &end, 10);
        // The whole text must be a number from 1 to 100: "3" passes, while "3x", "0" and "101"
        // fail.
        good = end != repeat.c_str() && *end == '\0' && n >= 1 && n <= 100;
        if (!good) std::fprintf(stderr, "setlet-bench: --repeat wants 1 to 100\n");
        options.repeat = static_cast<int>(n);
      }
    } else if (arg == "--scale") {
      options.scale = true;
    } else if (arg == "--list") {
      list_only = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "setlet-bench: unknown option %s (see --help)\n", arg.c_str());
      good = false;
    } else {
      options.only.push_back(arg);
    }
    if (!good) {
      exit_code = 2;
      return false;
    }
  }
  return true;
}

// One workload at one size under both interpreters, checked, then timed.
struct SizedRun {
  // Empty when both verifications and both measurements succeeded.
  std::string failure;
  Measurement ours, theirs;
};

// Verifies before timing. Tcl verification is skipped once setlet's fails, and a setlet timing
// error is reported ahead of tclsh's.
SizedRun run_sized(const Options& options, const Workload& w) {
  SizedRun r;
  r.failure = verify_setlet(options, w);
  if (r.failure.empty()) r.failure = verify_tcl(options, w);
  if (!r.failure.empty()) return r;
  r.ours = measure({options.setlet_run, w.script.string()}, options.repeat);
  r.theirs = measure({options.tclsh, w.tcl.string()}, options.repeat);
  if (!r.ours.ok)
    r.failure = "setlet: " + r.ours.error;
  else if (!r.theirs.ok)
    r.failure = "tclsh: " + r.theirs.error;
  return r;
}

// Scale mode: each workload at its size and at ten times its size, cost per iteration (CPU
// time above the startup workload's) and peak memory of both, for both interpreters.
int run_scaled(const Options& options, const std::vector<Workload>& workloads) {
  // The startup workload is looked up even when the command line did not name it, and it is
  // measured once as the baseline.
  Options startup_options = options;
  startup_options.only = {"startup"};
  std::string error;
  const auto startup = find_workloads(startup_options, error);
  if (startup.empty()) {
    std::fprintf(stderr, "setlet-bench: the scale mode needs the startup workload\n");
    return 1;
  }
  const SizedRun base = run_sized(options, startup[0]);
  if (!base.failure.empty()) {
    std::fprintf(stderr, "setlet-bench: startup: %s\n", base.failure.c_str());
    return 1;
  }
  // `mkdtemp` replaces the XXXXXX in the buffer with the name it created.
  char folder_template[] = "/tmp/setlet-bench-XXXXXX";
  if (!mkdtemp(folder_template)) {
    std::fprintf(stderr, "setlet-bench: cannot make a scratch folder\n");
    return 1;
  }
  const fs::path folder = folder_template;
  std::printf(
      "best of %d timed runs; cost per iteration = (cpu - startup cpu) / iterations;\n"
      "startup cpu: setlet %.1f ms, tclsh %.1f ms\n\n",
      options.repeat, base.ours.best_cpu_seconds * 1000, base.theirs.best_cpu_seconds * 1000);
  std::printf("%-10s %5s | %-27s | %-27s | %s\n", "", "", "setlet", "tclsh", "setlet/tclsh");
  std::printf("%-10s %5s | %8s %8s %9s | %8s %8s %9s | %6s %6s\n", "workload", "size", "cpu ms",
              "us/iter", "peak KiB", "cpu ms", "us/iter", "peak KiB", "iter", "memory");
  bool all_ok = true;
  for (const auto& w : workloads) {
    // The startup workload and workloads without a scale line get no rows.
    if (!w.scale || w.name == "startup") continue;
    const auto scaled = scaled_copy(w, folder);
    // Both sizes run before printing. A failed copy turns the 10x row into "cannot scale".
    const SizedRun runs[2] = {run_sized(options, w), scaled ? run_sized(options, *scaled)
                                                            : SizedRun{"cannot scale", {}, {}}};
    const double iterations[2] = {w.scale->iterations, w.scale->scaled_iterations};
    double per_iter[2][2] = {};
    long peak[2][2] = {};
    for (int k = 0; k < 2; ++k) {
      const SizedRun& r = runs[k];
      const char* size = k == 0 ? "1x" : "10x";
      if (!r.failure.empty()) {
        std::printf("%-10s %5s FAILED: %s\n", w.name.c_str(), size, r.failure.c_str());
        all_ok = false;
        continue;
      }
      // Microseconds per iteration above startup. For example, 0.250 s CPU minus 0.010 s startup
      // over 1000 iterations gives 240 µs; the result is negative if a run costs less than
      // startup.
      per_iter[k][0] = (r.ours.best_cpu_seconds - base.ours.best_cpu_seconds) * 1e6 / iterations[k];
      per_iter[k][1] =
          (r.theirs.best_cpu_seconds - base.theirs.best_cpu_seconds) * 1e6 / iterations[k];
      peak[k][0] = r.ours.peak_kb;
      peak[k][1] = r.theirs.peak_kb;
      std::printf("%-10s %5s | %8.1f %8.3f %9ld | %8.1f %8.3f %9ld | %6s %6s\n", w.name.c_str(),
                  size, r.ours.best_cpu_seconds * 1000, per_iter[k][0], r.ours.peak_kb,
                  r.theirs.best_cpu_seconds * 1000, per_iter[k][1], r.theirs.peak_kb,
                  ratio(per_iter[k][0], per_iter[k][1]).c_str(),
                  ratio(static_cast<double>(r.ours.peak_kb), static_cast<double>(r.theirs.peak_kb))
                      .c_str());
    }
    // Only when both sizes succeeded; a ratio near 1.0x means the cost per iteration did not grow
    // with size.
    if (runs[0].failure.empty() && runs[1].failure.empty())
      std::printf("%-10s %5s | %8s %8s %9s | %8s %8s %9s |\n", "", "10x/1x", "",
                  ratio(per_iter[1][0], per_iter[0][0]).c_str(),
                  ratio(static_cast<double>(peak[1][0]), static_cast<double>(peak[0][0])).c_str(),
                  "", ratio(per_iter[1][1], per_iter[0][1]).c_str(),
                  ratio(static_cast<double>(peak[1][1]), static_cast<double>(peak[0][1])).c_str());
    // Flushing makes each row appear as soon as its workload finishes, even through a pipe.
    std::fflush(stdout);
  }
  std::error_code ignored;
  // Errors while removing the scratch folder are ignored.
  fs::remove_all(folder, ignored);
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool list_only = false;
  int exit_code = 0;
  if (!parse_args(argc, argv, options, list_only, exit_code)) return exit_code;

  std::string error;
  const auto workloads = find_workloads(options, error);
  if (!error.empty()) {
    std::fprintf(stderr, "setlet-bench: %s\n", error.c_str());
    return 1;
  }
  // Reached when the folder holds no .script files, since unmatched names were already an error.
  if (workloads.empty()) {
    std::fprintf(stderr, "setlet-bench: no workloads in %s\n", options.workloads.c_str());
    return 1;
  }
  if (list_only) {
    for (const auto& w : workloads) std::printf("%s\n", w.name.c_str());
    return 0;
  }

  if (options.scale) return run_scaled(options, workloads);
  std::printf("best of %d timed runs per workload; peak = largest resident set of those runs\n\n",
              options.repeat);
  std::printf("%-10s | %-28s | %-28s | %s\n", "", "setlet", "tclsh", "ratio setlet/tclsh");
  std::printf("%-10s | %8s %8s %10s | %8s %8s %10s | %6s %6s %6s\n", "workload", "wall ms",
              "cpu ms", "peak KiB", "wall ms", "cpu ms", "peak KiB", "wall", "cpu", "memory");
  bool all_ok = true;
  // Each workload is verified under both interpreters, then timed under both; a failure anywhere
  // gives one FAILED row and exit code 1.
  for (const auto& w : workloads) {
    std::string failure = verify_setlet(options, w);
    if (failure.empty()) failure = verify_tcl(options, w);
    Measurement ours, theirs;
    if (failure.empty()) {
      ours = measure({options.setlet_run, w.script.string()}, options.repeat);
      theirs = measure({options.tclsh, w.tcl.string()}, options.repeat);
      if (!ours.ok)
        failure = "setlet: " + ours.error;
      else if (!theirs.ok)
        failure = "tclsh: " + theirs.error;
    }
    if (!failure.empty()) {
      std::printf("%-10s FAILED: %s\n", w.name.c_str(), failure.c_str());
      all_ok = false;
      continue;
    }
    std::printf(
        "%-10s | %8.1f %8.1f %10ld | %8.1f %8.1f %10ld | %6s %6s %6s\n", w.name.c_str(),
        ours.best_seconds * 1000, ours.best_cpu_seconds * 1000, ours.peak_kb,
        theirs.best_seconds * 1000, theirs.best_cpu_seconds * 1000, theirs.peak_kb,
        ratio(ours.best_seconds, theirs.best_seconds).c_str(),
        ratio(ours.best_cpu_seconds, theirs.best_cpu_seconds).c_str(),
        ratio(static_cast<double>(ours.peak_kb), static_cast<double>(theirs.peak_kb)).c_str());
    // Flushing shows each row as soon as it is measured.
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}
