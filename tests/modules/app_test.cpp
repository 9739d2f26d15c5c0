// js.app seen from scripts on an emulated machine: programs the test writes record how they
// were started, the machine's opener records what it was asked to open, and the maker's
// trust and the two launch ways are replaced where a case needs a particular answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../platform/machine_fixture.h"
#include "driver/driver.h"
#include "engine/cscript.h"
#include "modules/app.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace setlet_test {
namespace {

namespace fs = std::filesystem;
using namespace platform;

// Answers of the replaced services, and the calls they saw ("user:file|parameters",
// "desktop:file|parameters"). A launch way without a set answer does the real start.
struct fake_services {
  std::set<std::string> trusted;
  std::map<std::string, int> user_codes;
  std::map<std::string, bool> desktop_results;
  std::vector<std::string> calls;
};
fake_services fake;

bool fake_trusted(const std::string& path) {
  return fake.trusted.count(path) > 0;
}

int fake_user_launch(const std::string& file, const std::string& parameters) {
  fake.calls.push_back("user:" + file + "|" + parameters);
  const auto answer = fake.user_codes.find(file);
  return answer != fake.user_codes.end() ? answer->second : os::launch_as_user(file, parameters);
}

bool fake_desktop_launch(const std::string& file, const std::string& parameters) {
  fake.calls.push_back("desktop:" + file + "|" + parameters);
  const auto answer = fake.desktop_results.find(file);
  return answer != fake.desktop_results.end()
             ? answer->second
             : desktop_shell_execute("open", file, parameters, kSwShow);
}

os::CObjRegsister* make_app_with_fakes() {
  return new os::CObjApp({fake_trusted, fake_user_launch, fake_desktop_launch});
}

const os::module_entry kFakeModules[] = {{"app", make_app_with_fakes}};

constexpr const char* kRidireKey =
    "Software\\Tarn\\Vazizi6\\Update\\ClientState\\{02E720BD-2B50-4404-947C-65DBE64F6970}";
constexpr const char* kChromeKey =
    "Software\\TarnChrome\\Update\\ClientState\\{27D39816-7A3D-406c-9ABC-97FB55674016}";
constexpr const char* kRidire = "C:\\Users\\Public\\Ridire\\Application\\Ridire.exe";
constexpr const char* kChrome = "C:\\Users\\Public\\TarnChrome\\Application\\Tarnchrome.exe";

class AppModuleTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(ensure_machine());
    fake = fake_services();
    log_ = scratch_.file("log.txt");
    set("opener",
        script("opener.sh", "echo \"open:$*\" >> '" + log_ + "'\nexit ${OPENER_EXIT:-0}\n"));
    // Names unique to this test process, so that kill never reaches another test's programs.
    const std::string tag = std::to_string(getpid());
    waiter_a_ = "C:\\AppTest\\SetletWaitA" + tag + ".exe";
    waiter_b_ = "C:\\AppTest\\SetletWaitB" + tag + ".exe";
  }

  void TearDown() override {
    for (const std::string& name : {waiter_a_, waiter_b_})
      for (const process_entry& p : list_processes())
        if (p.exe_name == std::string(path_find_file_name(name))) terminate_process(p.pid, 0);
    MachineTest::TearDown();
  }

  // A host shell script (outside the emulated drives), made executable.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = scratch_.write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  // An executable at a Windows path of the machine.
  void install(const std::string& windows_path, const std::string& contents) {
    ASSERT_TRUE(create_directories(windows_path.substr(0, windows_path.rfind('\\'))));
    ASSERT_TRUE(write_whole_file(windows_path, contents));
    ASSERT_EQ(chmod(windows_to_host_path(windows_path).c_str(), 0755), 0);
  }

  // A program that appends one line to the log: its file name, then each argument in [].
  void install_recorder(const std::string& windows_path) {
    install(windows_path,
            "#!/bin/sh\nline=\"$(basename \"$0\"):\"\nfor a in \"$@\"; do line=\"$line[$a]\"; "
            "done\necho \"$line\" >> '" +
                log_ + "'\n");
  }

  // A copy of sleep under a Windows program name; it sleeps as many seconds as it is told.
  void install_waiter(const std::string& windows_path) {
    ASSERT_TRUE(create_directories(windows_path.substr(0, windows_path.rfind('\\'))));
    fs::copy_file("/bin/sleep", windows_to_host_path(windows_path));
    ASSERT_EQ(chmod(windows_to_host_path(windows_path).c_str(), 0755), 0);
  }

  void register_browser(const char* key_name, const std::string& uninstaller) {
    reg_key key;
    ASSERT_EQ(
        reg_create_key(reg_key::predefined(reg_root::current_user), key_name, kKeyAllAccess, key),
        kErrorSuccess);
    ASSERT_EQ(reg_set_value(key, "UninstallString", kRegSz, uninstaller.c_str(),
                            static_cast<uint32_t>(uninstaller.size() + 1)),
              kErrorSuccess);
  }

  void set_tarnsafe_folder(const std::string& folder) {
    reg_key key;
    ASSERT_EQ(
        reg_create_key(reg_key::predefined(reg_root::local_machine),
                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tarnsafe.exe",
                       kKeyAllAccess, key),
        kErrorSuccess);
    ASSERT_EQ(reg_set_value(key, "Path", kRegSz, folder.c_str(),
                            static_cast<uint32_t>(folder.size() + 1)),
              kErrorSuccess);
    os::forget_tarnsafe_folder();
  }

  // Runs a script with the fake services (or the program's own modules, chosen by the first
  // run) and the given texts as globals.
  void run(const std::string& text, bool with_fakes = true,
           const std::map<std::string, std::string>& globals = {}) {
    if (!modules_added_) {
      if (with_fakes)
        engine_.AddModules(kFakeModules, 1);
      else
        setlet::install_modules(engine_);
      modules_added_ = true;
    }
    for (const auto& [name, value] : globals)
      engine_.SetGlobal(name.c_str(), os::raw_text_value(value.c_str()));
    ASSERT_EQ(engine_.RunString(text.c_str()), 1) << text;
  }

  std::string var(const char* name) {
    int found = 0;
    return os::to_text(engine_.FindVar(name, &found));
  }

  std::string type(const char* name) {
    int found = 0;
    return os::type_name(engine_.FindVar(name, &found));
  }

  std::multiset<std::string> log_lines() {
    std::string text;
    read_whole_file(log_, text);
    std::multiset<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.insert(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // Started programs run on their own: waits (a long while at most) until the log holds
  // `count` lines, and gives them.
  std::multiset<std::string> log_once_it_has(size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log_lines().size() < count && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return log_lines();
  }

  std::string log_, waiter_a_, waiter_b_;
  os::CScript engine_;
  bool modules_added_ = false;
};

TEST(AppMethods, NamesCompareWithoutCase) {
  os::CObjApp app;
  const std::pair<const char*, int32_t> cases[] = {
      {"launch", 1},      {"KILL", 2},
      {"Running", 3},     {"launch_wait_inputidle", 4},
      {"LAUNCH_WAIT", 5}, {"launch_without_sign", 6},
      {"OpenUrl", 7},     {"launchwait", 0},
      {"open", 0},        {"", 0},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(app.GetMethodId(name), id) << name;
}

TEST_F(AppModuleTest, StartsOnlyTrustedProgramsAndNeverUninstallers) {
  for (const char* name : {"tool.exe", "other.exe", "uninst.exe", "Uninst.EXE.d\\tool.exe"})
    install_recorder(std::string("C:\\AppTest\\") + name);
  ASSERT_TRUE(write_whole_file("C:\\AppTest\\native.exe", "MZ\x90\x00 a Windows program"));
  set_tarnsafe_folder("C:\\AppTest");
  fake.trusted = {"C:\\AppTest\\tool.exe", "C:\\AppTest\\uninst.exe",
                  "C:\\AppTest\\Uninst.EXE.d\\tool.exe", "C:\\AppTest\\native.exe"};
  struct Case {
    const char* call;
    int result;
  };
  // Each started program records one line; refused ones record nothing.
  const Case cases[] = {
      {R"(js.app.launch("C:\\AppTest\\tool.exe", "a \"b c\""))", 42},
      {R"(js.app.launch("%Tarnsafe%\\tool.exe", "via-token"))", 42},
      {R"(js.app.launch("C:\\AppTest\\other.exe", "untrusted"))", 2},
      {R"(js.app.launch("C:\\AppTest\\uninst.exe", "trusted uninstaller"))", 2},
      {R"(js.app.launch("C:\\AppTest\\Uninst.EXE.d\\tool.exe", "in its path"))", 2},
      {R"(js.app.launch())", 2},
      {R"(js.app.launch("C:\\AppTest\\missing.exe"))", 2},
      {R"(js.app.launch("C:\\AppTest\\native.exe"))", 31},  // no runner for Windows programs
      {R"(js.app.launch_without_sign("C:\\AppTest\\other.exe", "unsigned"))", 42},
      {R"(js.app.launch_without_sign("C:\\AppTest\\uninst.exe", "/S"))", 42},
      {R"(js.app.launch_without_sign("%TARNSAFE%\\uninst.exe", "by token"))", 2},
      {R"(js.app.launch_without_sign("%Tarnsafe%\\Uninst.EXE.d\\tool.exe"))", 2},
      {R"(js.app.launch_without_sign("C:\\AppTest\\missing.exe"))", 2},
      {R"(js.app.launch_without_sign("C:\\NoSuchFolder\\x\\missing.exe"))", 3},
  };
  std::string text;
  for (size_t i = 0; i < std::size(cases); ++i)
    text += "r" + std::to_string(i) + " = " + cases[i].call + "\n";
  run(text);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(var(("r" + std::to_string(i)).c_str()), std::to_string(cases[i].result))
        << cases[i].call;
  EXPECT_EQ(log_once_it_has(4),
            (std::multiset<std::string>{"tool.exe:[a][b c]", "tool.exe:[via-token]",
                                        "other.exe:[unsigned]", "uninst.exe:[/S]"}));
}

TEST_F(AppModuleTest, WaitingStartsWaitForTheEndOrForInputUpToTheirTimeOut) {
  install_recorder("C:\\AppTest\\tool.exe");
  install_recorder("C:\\AppTest\\other.exe");
  install_waiter(waiter_a_);
  const std::string pid_file = scratch_.file("busy.pid");
  install("C:\\AppTest\\busy.exe", "#!/bin/sh\necho $$ > '" + pid_file +
                                       "'\ni=0\nwhile [ $i -lt 100000000 ]; do i=$((i+1)); done\n");
  fake.trusted = {"C:\\AppTest\\tool.exe", "C:\\AppTest\\busy.exe", waiter_a_,
                  "C:\\AppTest\\missing.exe"};
  struct Case {
    const char* call;
    const char* result;  // "" for an empty value
  };
  const Case cases[] = {
      // The recorder has written its line by the time the wait ends.
      {R"(js.app.launch_wait(tool, "x \"y z\""))", "1"},
      {R"(js.app.launch_wait_inputidle(tool, "idle", 1, 20000))", "1"},
      {R"(js.app.launch_wait(waiter, "30", 5, 100))", "-1"},
      {R"(js.app.launch_wait_inputidle(waiter, "30"))", "1"},  // sleeping means waiting for input
      {R"(js.app.launch_wait_inputidle(busy, "", 5, 100))", "-1"},
      {R"(js.app.launch_wait("C:\\AppTest\\other.exe", "untrusted"))", "0"},
      {R"(js.app.launch_wait("C:\\AppTest\\missing.exe", ""))", "0"},
      {R"(js.app.launch_wait(tool))", ""},
      {R"(js.app.launch_wait_inputidle(tool))", ""},
  };
  std::string text;
  for (size_t i = 0; i < std::size(cases); ++i)
    text += "r" + std::to_string(i) + " = " + cases[i].call + "\n";
  run(text, true,
      {{"tool", "C:\\AppTest\\tool.exe"},
       {"waiter", waiter_a_},
       {"busy", "C:\\AppTest\\busy.exe"}});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "r" + std::to_string(i);
    if (*cases[i].result)
      EXPECT_EQ(var(name.c_str()), cases[i].result) << cases[i].call;
    else
      EXPECT_EQ(type(name.c_str()), std::string("empty")) << cases[i].call;
  }
  // The idle wait may end before its recorder has written.
  EXPECT_EQ(log_once_it_has(2),
            (std::multiset<std::string>{"tool.exe:[x][y z]", "tool.exe:[idle]"}));
  // The busy program is a shell: it is ended by the number it wrote, never by name.
  std::string pid;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_whole_file(pid_file, pid) != read_status::ok &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!pid.empty()) terminate_process(static_cast<uint32_t>(std::stoul(pid)), 0);
}

TEST_F(AppModuleTest, RunningAndKillFindProgramsByNameWithoutCase) {
  install_waiter(waiter_a_);
  install_waiter(waiter_b_);
  const std::string a(path_find_file_name(waiter_a_)), b(path_find_file_name(waiter_b_));
  std::string upper_a = a;
  for (char& c : upper_a) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string many = R"(none = js.app.running("", "setlet-no-such-program.exe"))"
                     "\n"
                     "wrapped = js.app.running(";
  for (int i = 0; i < 32; ++i) many += R"("setlet-no-such-program.exe", )";
  many += "b)\n";
  run(R"(s1 = js.app.launch_without_sign(wb, "30")
only_b = js.app.running(a, b)
s2 = js.app.launch_without_sign(wa, "30")
both = js.app.running(upper_a, b)
)" + many +
          R"(no_match = js.app.kill("setlet-no-such-program.exe")
nothing = js.app.kill()
killed = js.app.kill(upper_a, b)
)",
      false, {{"a", a}, {"b", b}, {"upper_a", upper_a}, {"wa", waiter_a_}, {"wb", waiter_b_}});
  EXPECT_EQ(var("s1"), "42");
  EXPECT_EQ(var("s2"), "42");
  EXPECT_EQ(var("only_b"), "2");
  EXPECT_EQ(var("both"), "3");
  EXPECT_EQ(var("none"), "0");
  EXPECT_EQ(var("wrapped"), "1");  // argument 32 sets bit 0
  EXPECT_EQ(var("no_match"), "1");
  EXPECT_EQ(var("nothing"), "1");
  EXPECT_EQ(var("killed"), "1");
  // Ending is not instant: ask until both are gone.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string after;
  do {
    engine_.RunString("after = js.app.running(a, b)\n");
    after = var("after");
  } while (after != "0" && std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(after, "0");
}

// A host process the machine did not start, under a Windows program name that kill and
// running are asked for: neither sees it, and it keeps running.
TEST_F(AppModuleTest, RunningAndKillLeaveProcessesTheMachineDidNotStart) {
  const std::string name = "SetletOutside" + std::to_string(getpid()) + ".exe";
  const std::string program = scratch_.file(name);
  fs::copy_file("/bin/sleep", program);
  std::string seconds = "30";
  std::string path = program;
  char* argv[] = {path.data(), seconds.data(), nullptr};
  pid_t outside = 0;
  ASSERT_EQ(posix_spawn(&outside, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // Until it runs the program (its start replaces this test program in it).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code error;
  while (fs::read_symlink("/proc/" + std::to_string(outside) + "/exe", error) != program &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  run(R"(seen = js.app.running(name, upper)
killed = js.app.kill(upper)
)",
      false, {{"name", name}, {"upper", upper}});
  EXPECT_EQ(var("seen"), "0");
  EXPECT_EQ(var("killed"), "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waitpid(outside, nullptr, WNOHANG), 0) << "it was ended";
  kill(outside, SIGKILL);
  waitpid(outside, nullptr, 0);
}

TEST_F(AppModuleTest, WebAddressesGoToTheMakersBrowsersOrTheDefaultHandler) {
  install_recorder(kRidire);
  install_recorder(kChrome);
  struct Case {
    const char* name;
    bool ridire_trusted, chrome_trusted;
    int ridire_user, chrome_user, default_user;  // codes of the user launch; 0: not set
    bool ridire_desktop, chrome_desktop, default_desktop;
    const char* call;
    const char* result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"Ridire first",
       true,
       true,
       42,
       42,
       0,
       false,
       false,
       false,
       R"(js.app.launch("https://example.com/a"))",
       "42",
       {"user:" + std::string(kRidire) + "|--sepro https://example.com/a"}},
      {"Ridire from the desktop",
       true,
       true,
       2,
       42,
       0,
       true,
       false,
       false,
       R"(js.app.openurl("https://example.com/a"))",
       "1",
       {"user:" + std::string(kRidire) + "|--sepro https://example.com/a",
        "desktop:" + std::string(kRidire) + "|--sepro https://example.com/a"}},
      {"untrusted Ridire",
       false,
       true,
       42,
       42,
       0,
       false,
       false,
       false,
       R"(js.app.launch("WWW.example.com"))",
       "42",
       {"user:" + std::string(kChrome) + "|WWW.example.com"}},
      {"Ridire fails both ways",
       true,
       true,
       5,
       42,
       0,
       false,
       false,
       false,
       R"(js.app.launch("HTTP://example.com/see this"))",
       "42",
       {"user:" + std::string(kRidire) + "|--sepro \"HTTP://example.com/see this\"",
        "desktop:" + std::string(kRidire) + "|--sepro \"HTTP://example.com/see this\"",
        "user:" + std::string(kChrome) + "|\"HTTP://example.com/see this\""}},
      {"neither trusted",
       false,
       false,
       42,
       42,
       42,
       false,
       false,
       false,
       R"(js.app.openurl("hTTps://example.com/a"))",
       "42",
       {"user:hTTps://example.com/a|"}},
      {"default from the desktop",
       false,
       false,
       42,
       42,
       31,
       false,
       false,
       true,
       R"(js.app.openurl("https://example.com/a"))",
       "1",
       {"user:https://example.com/a|", "desktop:https://example.com/a|"}},
      {"nothing opens it",
       false,
       false,
       42,
       42,
       31,
       false,
       false,
       false,
       R"(js.app.openurl("https://example.com/a"))",
       "0",
       {"user:https://example.com/a|", "desktop:https://example.com/a|"}},
  };
  register_browser(kRidireKey,
                   "C:\\Users\\Public\\Ridire\\Application\\12.0\\Installer\\uninst.exe");
  register_browser(kChromeKey,
                   "C:\\Users\\Public\\TarnChrome\\Application\\3.1\\Installer\\uninst.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = fake_services();
    if (c.ridire_trusted) fake.trusted.insert(kRidire);
    if (c.chrome_trusted) fake.trusted.insert(kChrome);
    fake.user_codes = {{kRidire, c.ridire_user}, {kChrome, c.chrome_user}};
    fake.desktop_results = {{kRidire, c.ridire_desktop}, {kChrome, c.chrome_desktop}};
    for (const char* target : {"https://example.com/a", "hTTps://example.com/a", "WWW.example.com",
                               "HTTP://example.com/see this"}) {
      fake.user_codes[target] = c.default_user;
      fake.desktop_results[target] = c.default_desktop;
    }
    run(std::string("r = ") + c.call + "\n");
    EXPECT_EQ(var("r"), c.result);
    EXPECT_EQ(fake.calls, c.calls);
  }
}

// Only a text that begins with a web mark is an address: launch takes any other for a program
// (which must then be trusted), and openurl refuses it. Nothing is asked to open it, so no
// browser or handler can read it as a file or as an option of its own.
TEST_F(AppModuleTest, OnlyTextsThatBeginAsWebAddressesAreOpened) {
  install_recorder(kRidire);
  register_browser(kRidireKey,
                   "C:\\Users\\Public\\Ridire\\Application\\12.0\\Installer\\uninst.exe");
  const char* const targets[] = {
      "file:///etc/passwd?http://x",
      "see https://example.com",
      "--flag=https://example.com",
      "-www.example.com",
      " http://example.com",
      "example.com",
      "htp://example.com",
      "ftp://example.com/x",
      "",
  };
  for (const char* target : targets) {
    for (const char* method : {"launch", "openurl"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      fake = fake_services();
      fake.trusted = {kRidire};
      fake.user_codes = {{kRidire, 42}, {target, 42}};
      fake.desktop_results = {{kRidire, true}, {target, true}};
      run(std::string("r = js.app.") + method + "(t)\n", true, {{"t", target}});
      EXPECT_EQ(var("r"), "2");
      EXPECT_EQ(fake.calls, std::vector<std::string>{});
    }
  }
  // The marks themselves are enough, in any case.
  for (const char* target : {"http://", "HTTPS://x", "Www.x"}) {
    fake = fake_services();
    fake.trusted = {kRidire};
    fake.user_codes = {{kRidire, 42}};
    run(R"(r = js.app.launch(t))", true, {{"t", target}});
    EXPECT_EQ(var("r"), "42") << target;
    EXPECT_EQ(fake.calls,
              std::vector<std::string>{"user:" + std::string(kRidire) + "|--sepro " + target});
  }
}

TEST_F(AppModuleTest, BrowsersCountOnlyWhenRegisteredAndPresent) {
  fake.trusted = {kRidire, kChrome};
  fake.user_codes = {{kRidire, 42}, {kChrome, 42}, {"www.example.com", 42}};
  const auto opened_by = [&]() {
    fake.calls.clear();
    run(R"(r = js.app.launch("www.example.com"))");
    return fake.calls.empty() ? std::string() : fake.calls.front();
  };
  EXPECT_EQ(opened_by(), "user:www.example.com|");
  // Registered, but the program is not there.
  register_browser(kRidireKey, "C:\\Users\\Public\\Ridire\\Application\\12.0\\Installer\\u.exe");
  EXPECT_EQ(opened_by(), "user:www.example.com|");
  install_recorder(kRidire);
  EXPECT_EQ(opened_by(), "user:" + std::string(kRidire) + "|--sepro www.example.com");
  // A registration longer than 1020 bytes of UTF-16 is not read.
  register_browser(kRidireKey, "C:\\Users\\Public\\Ridire\\Application\\12.0\\Installer\\" +
                                   std::string(500, 'x') + "\\..\\u.exe");
  EXPECT_EQ(opened_by(), "user:www.example.com|");
}

TEST_F(AppModuleTest, RealStartsOpenAddressesAndBrowsers) {
  install_recorder(kRidire);
  fake.trusted = {kRidire};
  // Without a browser the machine's opener gets the address.
  run(R"(r1 = js.app.launch("www.example.com/x?a=1"))");
  EXPECT_EQ(var("r1"), "42");
  EXPECT_EQ(log_once_it_has(1), (std::multiset<std::string>{"open:www.example.com/x?a=1"}));
  register_browser(kRidireKey,
                   "C:\\Users\\Public\\Ridire\\Application\\12.0\\Installer\\uninst.exe");
  run(R"(r2 = js.app.openurl("https://example.com/two words"))");
  EXPECT_EQ(var("r2"), "42");
  EXPECT_EQ(log_once_it_has(2),
            (std::multiset<std::string>{"open:www.example.com/x?a=1",
                                        "Ridire.exe:[--sepro][https://example.com/two words]"}));
  // Nothing can open it: both the user launch and the desktop fail.
  fake.trusted.clear();
  set("opener", script("failing.sh", "exit 3\n"));
  run(R"(r3 = js.app.openurl("https://example.com/"))");
  EXPECT_EQ(var("r3"), "0");
}

}  // namespace
}  // namespace setlet_test
