// Runs the script case files under tests/data/scripts through setlet-run.
//
// A case file holds cases in this form:
//   === name of the case
//   script lines...
//   --- expect [exit N]
//   lines that must appear in the output of `setlet-run --dump`
//   !line that must not appear anywhere
// "--- expect" may also say "emulated": the case depends on the emulated machine (what its
// registry store holds and the order it lists, its recording programs and process list, its
// message-box answers) and is skipped when the program under test is the Windows one.
//
// SETLET_RUN_PROGRAM, when set, is the command that runs the program under test (for the
// Windows build: "wine /path/to/setlet-run.exe"); by default it is the setlet-run built here.
// The output holds every debugger-output text and then the final globals, one
// "[script]name:value" line per global ("[global]" before the first of each module).
//
// Every case also runs with the engine's caches off (SETLET_ENGINE_CACHES=off), and its whole
// output (exit status, output lines, standard error) must be the same as with them on. A case
// whose output changes from one run to the next (times, the machine's state it changes) is
// compared only when a second run with the caches on gives what the first gave. Values that
// are memory addresses (the engine's, and what a script keeps from a host method that gives
// one) follow the heap's layout and are left out of the comparison.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "scripts/net_server.h"

namespace {

namespace fs = std::filesystem;

struct script_case {
  std::string file;
  std::string name;
  std::string script;
  std::vector<std::string> expected;
  std::vector<std::string> forbidden;
  int exit_code = 0;
  bool emulated = false;
};

void PrintTo(const script_case& c, std::ostream* os) {
  *os << c.file << ": " << c.name;
}

std::vector<script_case> load_cases() {
  std::vector<script_case> cases;
  const fs::path dir = fs::path(SETLET_TEST_DATA) / "scripts";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".cases") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::string line;
    script_case* current = nullptr;
    bool in_expect = false;
    while (std::getline(in, line)) {
      if (line.rfind("=== ", 0) == 0) {
        cases.push_back({file.stem().string(), line.substr(4), {}, {}, {}, 0, false});
        current = &cases.back();
        in_expect = false;
      } else if (current && line.rfind("--- expect", 0) == 0) {
        in_expect = true;
        size_t exit_at = line.find("exit ");
        if (exit_at != std::string::npos) current->exit_code = std::stoi(line.substr(exit_at + 5));
        current->emulated = line.find(" emulated") != std::string::npos;
      } else if (current && in_expect) {
        if (line.empty()) continue;
        if (line[0] == '!')
          current->forbidden.push_back(line.substr(1));
        else
          current->expected.push_back(line);
      } else if (current) {
        current->script += line + "\n";
      }
    }
  }
  return cases;
}

struct run_result {
  int exit_code;
  std::vector<std::string> lines;
  std::string errors;  // what the program wrote on stderr
};

// The command that runs the program under test.
std::string program_command() {
  const char* program = std::getenv("SETLET_RUN_PROGRAM");
  return program && *program ? program : SETLET_RUN_BIN;
}

// A Windows program has the real machine's registry and folders, not the emulated ones.
bool testing_windows_program() {
  return program_command().find(".exe") != std::string::npos;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class caches { on, off };

run_result run_once(const fs::path& script_path, const fs::path& errors_path, caches setting) {
  const std::string command =
      std::string("SETLET_ENGINE_CACHES=") + (setting == caches::on ? "on " : "off ") +
      program_command() + " --dump '" + script_path.string() + "' 2>'" + errors_path.string() + "'";
  run_result result{-1, {}, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::string output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.errors = read_file(errors_path);
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // "[script][dump global var][m][global]x:1" also counts as the line "[script]x:1".
    size_t global = line.find("[global]");
    if (line.rfind("[script][dump global var]", 0) == 0 && global != std::string::npos)
      result.lines.push_back("[script]" + line.substr(global + 8));
    result.lines.push_back(line);
  }
  return result;
}

// The script with @NET@ replaced by the origin of the loopback server (net_server.h).
std::string with_server(std::string script) {
  for (size_t at; (at = script.find("@NET@")) != std::string::npos;)
    script.replace(at, 5, setlet_test::net_case_origin());
  return script;
}

run_result run_script(const std::string& script, const fs::path& dir, caches setting) {
  const fs::path path = dir / "case.script";
  {
    std::ofstream out(path, std::ios::binary);
    out << with_server(script);
  }
  run_result result = run_once(path, dir / "errors.txt", setting);
  // Now and then Wine fails to start a program at all (exit 1, nothing printed, in a few
  // milliseconds); such a run is tried once more. A case that really fails without output
  // only runs twice.
  if (testing_windows_program() && result.exit_code != 0 && result.lines.empty())
    result = run_once(path, dir / "errors.txt", setting);
  return result;
}

// Variables that hold a memory address, whose value follows the heap's layout: the engine
// and its callback (globals of every run), and those a script assigns the result of a host
// method that gives an address.
std::vector<std::string> address_variables(const std::string& script) {
  std::vector<std::string> names = {"__engine__", "__callback__"};
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find(" = js.string.ascii_to_unicode(");
    if (eq != std::string::npos && eq > 0) names.push_back(line.substr(0, eq));
  }
  return names;
}

// The output lines with the values of those variables left out.
std::vector<std::string> comparable_lines(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& addresses) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    std::string l = line;
    for (const std::string& name : addresses)
      for (const char* before : {"]", "[script]"})
        if (size_t at = l.find(before + name + ":"); at != std::string::npos)
          l.resize(at + std::strlen(before) + name.size() + 1);
    kept.push_back(std::move(l));
  }
  return kept;
}

bool same_output(const run_result& a, const run_result& b,
                 const std::vector<std::string>& addresses) {
  return a.exit_code == b.exit_code &&
         comparable_lines(a.lines, addresses) == comparable_lines(b.lines, addresses) &&
         a.errors == b.errors;
}

// The lines of `b` that `a` lacks and those of `a` that `b` lacks, marked "+" and "-".
std::string output_difference(const run_result& on, const run_result& off,
                              const std::vector<std::string>& addresses) {
  const run_result a{on.exit_code, comparable_lines(on.lines, addresses), on.errors};
  const run_result b{off.exit_code, comparable_lines(off.lines, addresses), off.errors};
  std::string out =
      "exit " + std::to_string(a.exit_code) + " / " + std::to_string(b.exit_code) + "\n";
  for (const std::string& l : b.lines)
    if (std::find(a.lines.begin(), a.lines.end(), l) == a.lines.end()) out += "  + " + l + "\n";
  for (const std::string& l : a.lines)
    if (std::find(b.lines.begin(), b.lines.end(), l) == b.lines.end()) out += "  - " + l + "\n";
  if (a.lines != b.lines) out += "  (lines differ in order or count)\n";
  if (a.errors != b.errors) out += "stderr on:\n" + a.errors + "stderr off:\n" + b.errors;
  return out;
}

class ScriptCase : public ::testing::TestWithParam<script_case> {};

TEST_P(ScriptCase, PrintsWhatItMust) {
  const script_case& c = GetParam();
  if (c.emulated && testing_windows_program()) GTEST_SKIP() << "reads the emulated machine";
  const fs::path dir =
      fs::temp_directory_path() / ("setlet-script-" + std::to_string(::getpid()) + "-" + c.file);
  fs::create_directories(dir);
  run_result r = run_script(c.script, dir, caches::on);
  const run_result uncached = run_script(c.script, dir, caches::off);
  const std::vector<std::string> addresses = address_variables(c.script);
  const bool repeatable = same_output(r, uncached, addresses) ||
                          same_output(r, run_script(c.script, dir, caches::on), addresses);
  fs::remove_all(dir);
  if (repeatable) {
    EXPECT_TRUE(same_output(r, uncached, addresses))
        << "the output with the engine's caches off differs (+ only off, - only on):\n"
        << output_difference(r, uncached, addresses) << "script:\n"
        << c.script;
  }
  std::string all;
  for (const std::string& l : r.lines) all += "  " + l + "\n";
  if (!r.errors.empty()) all += "stderr:\n" + r.errors;
  EXPECT_EQ(r.exit_code, c.exit_code) << "output:\n" << all;
  for (const std::string& want : c.expected)
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), want), r.lines.end())
        << "missing line: " << want << "\nscript:\n"
        << c.script << "output:\n"
        << all;
  for (const std::string& bad : c.forbidden)
    EXPECT_EQ(std::find(r.lines.begin(), r.lines.end(), bad), r.lines.end())
        << "unexpected line: " << bad << "\noutput:\n"
        << all;
}

std::string case_name(const ::testing::TestParamInfo<script_case>& info) {
  std::string name = info.param.file + "_" + info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptCase, ::testing::ValuesIn(load_cases()), case_name);

}  // namespace
