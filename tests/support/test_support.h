// Helpers shared by the test programs: capturing debugger output, scratch folders, and
// running the built programs as child processes.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug_output.h"
#include "platform/paths.h"

namespace setlet_test {

// Collects every debugger-output text while it lives; restores the previous receiver after.
class DebugCapture {
 public:
  DebugCapture() {
    previous_ = platform::set_debug_sink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.emplace_back(text);
    });
  }
  ~DebugCapture() { platform::set_debug_sink(previous_); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::string joined() {
    std::string all;
    for (const std::string& t : texts()) all += t;
    return all;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  platform::DebugSink previous_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
#ifdef _WIN32
    // A name of this process's own; create_directory fails for a name already taken.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() /
          ("setlet-test-" + std::to_string(_getpid()) + "-" + std::to_string(counter++));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "setlet-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
#endif
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }
  // Writes `contents` to `name` inside the folder and returns the file's host path.
  std::string write(const std::string& name, std::string_view contents) const {
    std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file.string();
  }
  std::string file(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

// A file's bytes as they are on the host (empty when it cannot be read).
inline std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An ASCII text as UTF-16, as URLs and paths are handed to the request code.
inline std::u16string ascii_wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// The Windows form the engine is given paths in.
inline std::string windows_path(const std::string& host_path) {
  return platform::host_to_windows_path(host_path);
}

struct ProcessResult {
  int exit_code = -1;
  std::string out;  // standard output (and standard error when merged)
};

// Runs a shell command and collects its standard output; the exit code is the child's.
inline ProcessResult run_command(const std::string& command) {
  ProcessResult result;
#ifdef _WIN32
  FILE* pipe = _popen(command.c_str(), "rb");
#else
  FILE* pipe = popen(command.c_str(), "r");
#endif
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
#ifdef _WIN32
  result.exit_code = _pclose(pipe);
#else
  int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
#endif
  return result;
}

// Single-quotes a word for the shell.
inline std::string shell_quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace setlet_test
