// Starting programs and documents, waiting, listing and ending processes; message boxes.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace setlet_test {
namespace {

using namespace platform;

class ProcessTest : public MachineTest {
 protected:
  // The opener script appends "open:" and its arguments to log_ and exits with OPENER_EXIT, or 0
  // when that is unset. Setting it as "opener" sends every document, folder and address through
  // it.
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(ensure_machine());
    log_ = scratch_.file("log.txt");
    // A stand-in for xdg-open and wine that records what it was asked to do.
    opener_ =
        write_script("opener.sh", "echo \"open:$*\" >> '" + log_ + "'\nexit ${OPENER_EXIT:-0}\n");
    set("opener", opener_);
  }

  std::string write_script(const std::string& name, const std::string& body) {
    const std::string path = scratch_.write(name, "#!/bin/sh\n" + body);
    // Mode 0755 lets the script be started directly, and its shebang line picks /bin/sh.
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string log() {
    std::string text;
    read_whole_file(log_, text);
    return text;
  }

  std::string log_, opener_;
};

TEST_F(ProcessTest, StartsExecutableProgramsWithTheirParameters) {
  const std::string program =
      write_script("prog.sh", "for a in \"$@\"; do echo \"arg:$a\" >> '" + log_ + "'; done\n");
  process_handle process;
  // Following the Windows rules, the parameter string splits into plain, two words and quote"d.
  ASSERT_EQ(shell_execute_ex("open", host_to_windows_path(program),
                             "plain \"two words\" \"quote\\\"d\"", "", kSwShow, process),
            kShellExecuteStarted);
  // kWaitObject0 means the process ended within 10000 ms.
  ASSERT_EQ(wait_for_process(process, 10000), kWaitObject0);
  EXPECT_EQ(process_exit_code(process), 0u);
  EXPECT_EQ(log(), "arg:plain\narg:two words\narg:quote\"d\n");
}

TEST_F(ProcessTest, ReportsShellExecuteErrorCodes) {
  // Each case is a different failure: a missing file in an existing folder, a missing folder, an
  // empty target, an unknown verb, a missing working folder, and a bare name found nowhere.
  EXPECT_EQ(shell_execute("open", "C:\\Program Files\\missing.exe", "", "", kSwShow),
            kSeErrFileNotFound);
  EXPECT_EQ(shell_execute("open", "C:\\No Such Folder\\deeper\\x.exe", "", "", kSwShow),
            kSeErrPathNotFound);
  EXPECT_EQ(shell_execute("open", "", "", "", kSwShow), kSeErrFileNotFound);
  EXPECT_EQ(shell_execute("frobnicate", opener_, "", "", kSwShow), kSeErrNoAssociation);
  EXPECT_EQ(shell_execute("open", opener_, "", "C:\\No Such Folder", kSwShow), kSeErrPathNotFound);
  EXPECT_EQ(shell_execute("open", "no-such-program-anywhere", "", "", kSwShow), kSeErrFileNotFound);
}

TEST_F(ProcessTest, TraceNamesEachStartAndItsCode) {
  // Only starts made between set_action_trace(true) and set_action_trace(false) are traced, so the
  // third call must not show in the capture.
  DebugCapture capture;
  set_action_trace(true);
  shell_execute("open", "C:\\Program Files\\missing.exe", "/s", "", kSwShow);
  shell_execute("", "http://example.invalid/", "", "", kSwShow);
  set_action_trace(false);
  shell_execute("open", "C:\\quiet.exe", "", "", kSwShow);
  EXPECT_EQ(capture.joined(),
            "[trace] start open \"C:\\Program Files\\missing.exe\" /s -> 2\n"
            "[trace] start open \"http://example.invalid/\" -> 42\n");
}

TEST_F(ProcessTest, WindowsProgramsNeedTheRunner) {
  // The file's contents begin with the Windows executable signature. While no runner is set, the
  // start fails with no association.
  ASSERT_TRUE(write_whole_file("C:\\Program Files\\app.exe", "MZ\x90\x00rest"));
  EXPECT_EQ(shell_execute("open", "C:\\Program Files\\app.exe", "/S", "", kSwShow),
            kSeErrNoAssociation);
  const std::string runner = write_script("runner.sh", "echo \"run:$*\" >> '" + log_ + "'\n");
  set("runner", runner);
  process_handle process;
  ASSERT_EQ(shell_execute_ex("open", "c:\\program files\\APP.EXE", "/S /D=x", "", kSwShow, process),
            kShellExecuteStarted);
  ASSERT_EQ(wait_for_process(process, 10000), kWaitObject0);
  // The runner gets the host path with its on-disk case, followed by the parameters unchanged.
  EXPECT_EQ(log(), "run:" + root_ + "/drive_c/Program Files/app.exe /S /D=x\n");
}

TEST_F(ProcessTest, DocumentsFoldersAndAddressesGoToTheOpener) {
  ASSERT_TRUE(write_whole_file("C:\\Users\\Public\\Documents\\readme.txt", "hello"));
  EXPECT_EQ(shell_execute("open", "https://example.com/a?b=1", "", "", kSwShow),
            kShellExecuteStarted);
  EXPECT_EQ(shell_execute("", "www.example.com", "", "", kSwShow), kShellExecuteStarted);
  EXPECT_EQ(shell_execute("open", "C:\\Users\\Public\\Documents\\readme.txt", "", "", kSwShow),
            kShellExecuteStarted);
  EXPECT_EQ(shell_execute("explore", "C:\\Users\\Public", "", "", kSwShow), kShellExecuteStarted);
  // Files and folders reach the opener as host paths under root_, and addresses reach it as typed.
  EXPECT_EQ(log(), "open:https://example.com/a?b=1\nopen:www.example.com\nopen:" + root_ +
                       "/drive_c/Users/Public/Documents/readme.txt\nopen:" + root_ +
                       "/drive_c/Users/Public\n");
  // An opener that fails, or none at all, means nothing can open the target.
  set("opener", write_script("failing.sh", "exit 3\n"));
  EXPECT_EQ(shell_execute("open", "http://x.test/", "", "", kSwShow), kSeErrNoAssociation);
  set("opener", "");
  // An empty opener gives the same no-association code as one that exits with 3.
  EXPECT_EQ(shell_execute("open", "http://x.test/", "", "", kSwShow), kSeErrNoAssociation);
}

TEST_F(ProcessTest, WaitsWithTimeOutsListsAndEndsProcesses) {
  // A copy of sleep under a Windows program name.
  const std::string exe = scratch_.file("Waiter.exe");
  fs::copy_file("/bin/sleep", exe);
  chmod(exe.c_str(), 0755);
  process_handle process;
  ASSERT_EQ(shell_execute_ex("open", host_to_windows_path(exe), "30", "", kSwShow, process),
            kShellExecuteStarted);
  const auto start = std::chrono::steady_clock::now();
  // A 100 ms wait on a 30-second sleep must time out, and not before 100 ms have passed.
  EXPECT_EQ(wait_for_process(process, 100), kWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // While the process still runs, its exit code reads 259.
  EXPECT_EQ(process_exit_code(process), 259u);
  // Sleeping in the kernel counts as waiting for input.
  EXPECT_EQ(wait_for_input_idle(process, 5000), kWaitObject0);

  bool listed = false;
  for (const process_entry& p : list_processes())
    listed = listed || (p.pid == process.pid() && p.exe_name == "Waiter.exe");
  EXPECT_TRUE(listed);
  EXPECT_TRUE(terminate_process(process.pid(), 0));
  EXPECT_EQ(wait_for_process(process, 10000), kWaitObject0);
  // A default process_handle cannot be waited on, and pid 0 cannot be ended.
  EXPECT_EQ(wait_for_process(process_handle(), 0), kWaitFailed);
  EXPECT_FALSE(terminate_process(0, 0));
}

// A target that starts with '-' would reach the opener as an option: a file of that name is
// handed on through its folder, and nothing else of that form is handed on at all.
TEST_F(ProcessTest, TheOpenerNeverGetsATargetThatReadsAsAnOption) {
  // Targets that begin with '-' and are no existing file fail as file not found and never reach
  // the opener.
  EXPECT_EQ(shell_execute("open", "-x://example.com", "", "", kSwShow), kSeErrFileNotFound);
  EXPECT_EQ(shell_execute("open", "--help", "", "", kSwShow), kSeErrFileNotFound);
  ASSERT_TRUE(fs::create_directory(scratch_.path() / "-notes"));
  scratch_.write("-notes/readme.txt", "hi");
  const fs::path before = fs::current_path();
  fs::current_path(scratch_.path());
  process_handle process;
  const int code = shell_execute_ex("open", "-notes\\readme.txt", "", "", kSwShow, process);
  // The old folder is restored before any ASSERT can end the test early with the folder still
  // changed.
  fs::current_path(before);
  ASSERT_EQ(code, kShellExecuteStarted);
  EXPECT_EQ(wait_for_process(process, 10000), kWaitObject0);
  // The "./" prefix makes the name begin with '.', so the opener cannot read it as an option.
  EXPECT_EQ(log(), "open:./-notes/readme.txt\n");
}

// A host process the machine did not start, named like a Windows program: a copy of sleep
// started directly. It is ended and collected when it goes.
class OutsideProcess {
 public:
  explicit OutsideProcess(const std::string& program) {
    std::string seconds = "30";
    // seconds is a non-const string, so data() gives the char* that argv needs.
    char* argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
    // When the spawn fails, pid_ is set to 0, which running() and the destructor both treat as
    // nothing to wait for.
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~OutsideProcess() {
    // The process is only killed and reaped while it has not yet been seen to end, so a child
    // already reaped by running() is never waited on again.
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  bool running() {
    // waitpid with WNOHANG returns 0 while the child lives, its pid once it has exited and been
    // reaped, or -1 on error. Any result other than 0 marks it ended for good.
    ended_ = ended_ || pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0;
    return !ended_;
  }

 private:
  pid_t pid_ = 0;
  bool ended_ = false;
};

// Until a process runs the program named (its start replaces the test program in it).
void wait_until_it_runs(uint32_t pid, const std::string& program) {
  // The poll checks every 2 ms and gives up silently after 20 s, so a process that never starts
  // shows up as later expectations failing.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code error;
  while (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != program &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool listed(uint32_t pid) {
  for (const process_entry& p : list_processes())
    if (p.pid == pid) return true;
  return false;
}

// The machine's processes are the program itself and what was started through the machine:
// another host process, one that a started program starts in turn, and a number whose process
// was started but has ended are neither listed nor ended.
TEST_F(ProcessTest, ListsAndEndsOnlyTheMachinesOwnProcesses) {
  const std::string outside_program = scratch_.file("Outside.exe");
  fs::copy_file("/bin/sleep", outside_program);
  OutsideProcess outside(outside_program);
  ASSERT_GT(outside.pid(), 0u);
  wait_until_it_runs(outside.pid(), outside_program);
  EXPECT_FALSE(listed(outside.pid()));
  EXPECT_FALSE(terminate_process(outside.pid(), 0));

  // A started script that starts a copy of sleep and tells its number.
  const std::string grandchild_program = scratch_.file("Grandchild.exe");
  fs::copy_file(outside_program, grandchild_program);
  const std::string pid_file = scratch_.file("grandchild.pid");
  const std::string parent = write_script(
      "parent.sh", "'" + grandchild_program + "' 30 &\necho $! > '" + pid_file + "'\nwait\n");
  process_handle started;
  ASSERT_EQ(shell_execute_ex("open", parent, "", "", kSwShow, started), kShellExecuteStarted);
  std::string grandchild_pid;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A newline in the file shows that echo finished writing the whole number.
  while ((read_whole_file(pid_file, grandchild_pid) != read_status::ok ||
          grandchild_pid.find('\n') == std::string::npos) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // If the file never appeared, stoul gets empty text and throws, which fails the test.
  const auto grandchild = static_cast<uint32_t>(std::stoul(grandchild_pid));
  wait_until_it_runs(grandchild, grandchild_program);
  EXPECT_TRUE(listed(started.pid()));
  EXPECT_TRUE(listed(current_process_id()));
  // A process started by a started program is neither listed nor ended.
  EXPECT_FALSE(listed(grandchild));
  EXPECT_FALSE(terminate_process(grandchild, 0));
  // kill succeeding proves the grandchild outlived terminate_process. Ending it also lets the
  // parent's wait return.
  EXPECT_EQ(kill(static_cast<pid_t>(grandchild), SIGKILL), 0) << "it still ran";
  EXPECT_EQ(wait_for_process(started, 10000), kWaitObject0);
  // Once the started process has ended and been waited for, its pid is neither listed nor ended.
  EXPECT_FALSE(listed(started.pid()));
  EXPECT_FALSE(terminate_process(started.pid(), 0));

  // The pause gives a stray kill of the outside process time to act before running() checks it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(outside.running());
}

TEST_F(ProcessTest, BusyProcessIsNotIdle) {
  const std::string busy = write_script("busy.sh", "while :; do :; done\n");
  process_handle process;
  ASSERT_EQ(shell_execute_ex("open", busy, "", "", kSwShow, process), kShellExecuteStarted);
  // A shell busy loop never waits for input, so a 150 ms wait for idle must time out. Ending and
  // waiting for it afterwards collects the process.
  EXPECT_EQ(wait_for_input_idle(process, 150), kWaitTimeout);
  terminate_process(process.pid(), 0);
  EXPECT_EQ(wait_for_process(process, 10000), kWaitObject0);
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // Backslashes are literal unless a quote follows them. 2n backslashes before a quote give n
  // backslashes, and the quote opens or closes quoting. A backslash before a quote gives a literal
  // quote. A doubled quote inside quotes gives a quote. Unquoted spaces split. An empty quoted
  // pair gives one empty argument.
  const Case cases[] = {
      {"", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"a\\\"b", {"a\"b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"C:\\Program Files\\x", {"C:\\Program", "Files\\x"}},
      {"\"\"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

TEST_F(ProcessTest, MessageBoxReportsAndAnswers) {
  testing::internal::CaptureStderr();
  // With no answer set, each box gets a fixed answer: yes/no gives Yes, retry/cancel with the
  // second button as default gives Cancel, and an OK-only box gives OK even with DefButton3. The
  // prompt goes to stderr prefixed by its caption, and "Error" stands in for an empty one.
  EXPECT_EQ(message_box("Install now?", "Setup", kMbYesNo), kIdYes);
  EXPECT_EQ(message_box("Retry?", "Setup", kMbRetryCancel | kMbDefButton2), kIdCancel);
  EXPECT_EQ(message_box("Hi", "", kMbOk | kMbDefButton3), kIdOk);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Setup] Install now?"), std::string::npos) << err;
  EXPECT_NE(err.find("[Error] Hi"), std::string::npos) << err;
  set("message_box_answer", "no");
  testing::internal::CaptureStderr();
  EXPECT_EQ(message_box("Install now?", "Setup", kMbYesNo), kIdNo);
  // "no" is no button of an OK-only box, so the box answers OK.
  EXPECT_EQ(message_box("Only OK", "Setup", kMbOk), kIdOk);  // not a button of this box
  set("message_box_answer", "2");
  // The answer "2" gives Cancel for an OK/Cancel box.
  EXPECT_EQ(message_box("q", "c", kMbOkCancel), kIdCancel);
  // Ending the second capture stops stderr from staying redirected for later tests.
  testing::internal::GetCapturedStderr();
}

TEST(Clock, TickCountAdvances) {
  const uint64_t before = tick_count64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // After a 20 ms sleep the tick count must have moved by at least 19, which allows 1 ms of slack.
  EXPECT_GE(tick_count64() - before, 19u);
  EXPECT_EQ(tick_count(), static_cast<uint32_t>(tick_count64()));
}

}  // namespace
}  // namespace setlet_test
