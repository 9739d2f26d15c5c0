// The program's whole job, end to end: the real setlet binary runs its shipped script on an
// emulated machine the test sets up (registry values, signed and unsigned program files, a
// runner and an opener that record what they are asked to start), against a local
// statistics server and, for the file-name way, a local software-information server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../platform/machine_fixture.h"
#include "modules/base64.h"
#include "modules/signatures.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "support/http_server.h"
#include "support/pe_builder.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace setlet_test {
namespace {

namespace fs = std::filesystem;

// Folder of the security suite; SetUp points the App Paths entry here.
constexpr char kTarnsafe[] = "C:\\Program Files\\Tarnsafe";
// Per-user key whose UninstallString names kUninstaller once install_browser has run.
constexpr char kBrowserKey[] =
    "Software\\Tarn\\Vazizi6\\Update\\ClientState\\{02E720BD-2B50-4404-947C-65DBE64F6970}";
constexpr char kBrowserFolder[] = "C:\\Program Files\\Vazizi\\Application";
// The folder name is kGoodVersion written out, 10.0.1215.0.
constexpr char kBrowserVersionFolder[] = "C:\\Program Files\\Vazizi\\Application\\10.0.1215.0";
// Tests expect the browser core to be started through this program, with the instruction's "core"
// arguments.
constexpr char kUninstaller[] =
    "C:\\Program Files\\Vazizi\\Application\\10.0.1215.0\\Installer\\setup.exe";
constexpr char kDownload[] = "http://downloads.example.invalid/setup.exe";

// A small Windows program, with a version resource when a version is given.
pe_bytes program_image(const uint16_t (*version)[4] = nullptr) {
  pe_builder builder;
  builder.sections.push_back({".text", pe_bytes(64, 0xC3), 0x60000020});
  if (version) {
    version_contents contents;
    // The four given parts become the version resource's file version.
    for (int i = 0; i < 4; ++i) contents.file_version[i] = (*version)[i];
    builder.resources.push_back({platform::resource_key::of_id(platform::kResourceVersion),
                                 platform::resource_key::of_id(1), 0x0409,
                                 version_resource(contents)});
  }
  return builder.build();
}

struct run_result {
  std::vector<int> statuses;        // the status codes reported, in order
  std::vector<std::string> starts;  // "run:PROGRAM ARGS" and "open:TARGET" lines
};

// Each test gets a fresh emulated machine from MachineTest, plus runner and opener scripts that
// append every start to one log.
class MainJob : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(platform::ensure_machine());
    // Both scripts append to this file; a test that runs the program more than once must delete it
    // between runs, as the version cases do.
    log_ = scratch_.file("starts.log");
    // The runner gets the program's host path and its arguments; '|' keeps them apart.
    set("runner", script("runner.sh", "p=$1; shift; echo \"run:$p|$*\" >> '" + log_ + "'\n"));
    set("opener", script("opener.sh", "echo \"open:$*\" >> '" + log_ + "'\n"));
    // The value is written with the 32-bit registry view flag.
    set_registry(platform::reg_root::local_machine,
                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tarnsafe.exe", "Path",
                 kTarnsafe, platform::kKeyWow64_32Key);
  }

  std::string script(const std::string& name, const std::string& body) {
    // A "#!/bin/sh" line is put first and mode 0755 set, so the file can be executed.
    const std::string path = scratch_.write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  // `view` is ORed into the access mask. The ASSERTs only return from this function on failure;
  // the test still stops, since gtest records them as fatal.
  void set_registry(platform::reg_root root, const std::string& key, const std::string& name,
                    const std::string& value, uint32_t view = 0) {
    platform::reg_key handle;
    ASSERT_EQ(platform::reg_create_key(platform::reg_key::predefined(root), key,
                                       platform::kKeyAllAccess | view, handle),
              platform::kErrorSuccess);
    // The stored size counts the terminating zero, e.g. 6 bytes for a five-character value.
    ASSERT_EQ(platform::reg_set_value(handle, name, platform::kRegSz, value.c_str(),
                                      static_cast<uint32_t>(value.size() + 1)),
              platform::kErrorSuccess);
  }

  // Writes a file at a Windows path of the machine, signed by the maker's key when asked.
  void put(const std::string& windows_path, const pe_bytes& bytes, bool signed_by_maker) {
    const fs::path host = platform::windows_to_host_path(windows_path);
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Unsigned files stop here; signed ones get a trailer from the signing tool and the test's
    // private key.
    if (!signed_by_maker) return;
    const ProcessResult signing = run_command(shell_quote(SETLET_SIGN_BIN) + " trailer --key " +
                                              shell_quote(test_keys::get().trailer_private_file) +
                                              " " + shell_quote(host.string()) + " 2>&1");
    // 2>&1 upstream puts the tool's error text into this failure message.
    ASSERT_EQ(signing.exit_code, 0) << signing.out;
  }

  // Both programs are always signed; the tests show that without TarnBase.dll every launch fails
  // the trust test.
  void install_security_suite(bool with_base_library) {
    put(std::string(kTarnsafe) + "\\rozazad\\Reraruza.exe", program_image(), true);
    put(std::string(kTarnsafe) + "\\Tarnsafe.exe", program_image(), true);
    if (with_base_library) put(std::string(kTarnsafe) + "\\TarnBase.dll", program_image(), true);
  }

  void install_software_manager() {
    put(std::string(kTarnsafe) + "\\Appbay\\AppbayMain.exe", program_image(), true);
  }

  // The browser with its six files; `core` adds the browser core's program.
  void install_browser(bool core, const uint16_t (&chrome_version)[4] = kGoodVersion,
                       bool chrome_signed = true) {
    set_registry(platform::reg_root::current_user, kBrowserKey, "UninstallString", kUninstaller);
    put(kUninstaller, program_image(), true);
    const std::string dir = kBrowserVersionFolder;
    // chrome.dll alone carries the version and may be unsigned; either an older version or a
    // missing signature makes the core count as absent.
    put(dir + "\\chrome.dll", program_image(&chrome_version), chrome_signed);
    put(dir + "\\chrome_child.dll", program_image(), true);
    // Four plain data files of four bytes each, never signed.
    for (const char* name :
         {"natives_blob.bin", "icudtl.dat", "chrome_100_percent.pak", "resources.pak"})
      put(dir + "\\" + name, pe_bytes{'d', 'a', 't', 'a'}, false);
    put(std::string(kBrowserFolder) + "\\Ridire.exe", program_image(), true);
    if (core) put(std::string(kBrowserFolder) + "\\Ruvevudori.exe", program_image(), true);
  }

  // Base64 of a JSON object: "core" arguments go to the core start, "pullsvc" arguments to the
  // software manager, and "downurl" is opened or passed to the browser.
  static std::string instruction() {
    return os::base64_encode(std::string("{\"core\":\"--core-args\",\"pullsvc\":\"--pull 77\","
                                         "\"downurl\":\"") +
                             kDownload + "\"}");
  }

  // Runs the program (`program` is the binary to run, by default the built one) and collects
  // what it reported and started.
  run_result run(const std::vector<std::string>& args, const std::string& program = SETLET_BIN) {
    // Every statistics request gets 200 "ok"; the server lives only as long as this run.
    http_test_server stats([](const auto&) { return http_test_server::reply(200, "ok"); });
    std::string command = "SETLET_STATS_URL=" + shell_quote(stats.origin()) +
                          " SETLET_SIGNING_KEYS=" + shell_quote(test_keys::get().public_file);
    if (info_origin_) command += " SETLET_INFO_URL=" + shell_quote(*info_origin_);
    command += " " + shell_quote(program);
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    const ProcessResult result = run_command(command + " 2>&1");
    // Every run, even one whose fetch fails, must exit with 0.
    EXPECT_EQ(result.exit_code, 0) << result.out;

    run_result out;
    for (const http_request_seen& request : stats.requests()) {
      const std::string target = request.target();
      EXPECT_EQ(target.rfind("/safe/instcomp.htm?soft=20092715&status=", 0), 0u) << target;
      // "status=" is 7 characters long; std::stoi stops at the first non-digit, so
      // "status=4&mid=..." gives 4.
      const size_t status_at = target.find("status=") + 7;
      out.statuses.push_back(std::stoi(target.substr(status_at)));
      EXPECT_NE(target.find("&mid="), std::string::npos) << target;
    }
    std::ifstream log(log_);
    // If nothing was started, the log may not exist; the stream then yields no lines and `starts`
    // stays empty.
    for (std::string line; std::getline(log, line);) out.starts.push_back(host_form(line));
    return out;
  }

  // A started program's host path, in the Windows form the test named it by.
  static std::string host_form(const std::string& line) {
    // Only "run:" lines that have a '|' are changed; "open:" lines pass through unchanged.
    const size_t bar = line.find('|');
    if (line.rfind("run:", 0) != 0 || bar == std::string::npos) return line;
    return "run:" + platform::host_to_windows_path(line.substr(4, bar - 4)) + line.substr(bar);
  }

  static std::string run_line(const std::string& program, const std::string& args) {
    return "run:" + program + "|" + args;
  }

  // The lowest version that counts as present; {10, 0, 1214, 9} is below it.
  static constexpr uint16_t kGoodVersion[4] = {10, 0, 1215, 0};
  std::string log_;
  std::optional<std::string> info_origin_;
};

using statuses = std::vector<int>;
using starts = std::vector<std::string>;

TEST_F(MainJob, NoInstructionReportsTheSuiteAndStartsNothing) {
  run_result bare = run({});
  EXPECT_EQ(bare.statuses, statuses{1});
  EXPECT_TRUE(bare.starts.empty());

  install_security_suite(false);
  run_result with_suite = run({});
  EXPECT_EQ(with_suite.statuses, statuses{2});
  EXPECT_TRUE(with_suite.starts.empty());
}

// A single unsigned suite program gives the same statuses as an empty machine.
TEST_F(MainJob, UnsignedSuiteCountsAsMissing) {
  put(std::string(kTarnsafe) + "\\rozazad\\Reraruza.exe", program_image(), true);
  put(std::string(kTarnsafe) + "\\Tarnsafe.exe", program_image(), false);
  EXPECT_EQ(run({instruction()}).statuses, (statuses{1, 4, 7}));
}

TEST_F(MainJob, BrowserCoreIsStartedTrustedWithTheBaseLibrary) {
  install_security_suite(true);
  install_browser(true);
  const run_result r = run({instruction()});
  EXPECT_EQ(r.statuses, (statuses{2, 3}));
  EXPECT_EQ(r.starts, starts{run_line(kUninstaller, "--core-args")});
}

TEST_F(MainJob, BrowserCoreIsStartedWithoutTheSignatureTestWithoutTheBaseLibrary) {
  install_security_suite(false);
  install_browser(true);
  // Without TarnBase.dll no start passes the trust test; the core starts all the same.
  const run_result r = run({instruction()});
  EXPECT_EQ(r.statuses, (statuses{2, 3}));
  EXPECT_EQ(r.starts, starts{run_line(kUninstaller, "--core-args")});
}

TEST_F(MainJob, BrowserWithoutCoreHandsOverToTheSoftwareManager) {
  install_security_suite(true);
  install_browser(false);
  install_software_manager();
  const run_result r = run({instruction()});
  EXPECT_EQ(r.statuses, (statuses{2, 5, 6}));
  EXPECT_EQ(r.starts,
            starts{run_line(std::string(kTarnsafe) + "\\Appbay\\AppbayMain.exe", "--pull 77")});
}

TEST_F(MainJob, NothingInstalledOpensTheDownload) {
  const run_result r = run({instruction()});
  EXPECT_EQ(r.statuses, (statuses{1, 4, 7}));
  EXPECT_EQ(r.starts, starts{std::string("open:") + kDownload});
}

TEST_F(MainJob, UntrustedSoftwareManagerIsNotStarted) {
  install_security_suite(false);  // no base library: launch refuses every program
  install_software_manager();
  const run_result r = run({instruction()});
  EXPECT_EQ(r.statuses, (statuses{2, 4, 7}));
  EXPECT_EQ(r.starts, starts{std::string("open:") + kDownload});
}

// Each case writes the browser over the previous install.
TEST_F(MainJob, OldOrUnsignedBrowserCoreCountsAsAbsent) {
  struct Case {
    const char* name;
    uint16_t version[4];
    bool chrome_signed;
  } cases[] = {
      {"below 10.0.1215.0", {10, 0, 1214, 9}, true},
      {"chrome.dll not signed", {10, 0, 1215, 0}, false},
  };
  install_security_suite(true);
  for (const Case& c : cases) {
    install_browser(true, c.version, c.chrome_signed);
    // Removing the log keeps only this run's starts.
    fs::remove(log_);
    const run_result r = run({instruction()});
    EXPECT_EQ(r.statuses, (statuses{2, 4, 7})) << c.name;
    // The download goes to the browser, which is installed and trusted.
    EXPECT_EQ(r.starts, starts{run_line(std::string(kBrowserFolder) + "\\Ridire.exe",
                                        std::string("--sepro ") + kDownload)})
        << c.name;
  }
}

// The file-name way: the binary under a name that carries a software id.
class MainJobFromFileName : public MainJob {
 protected:
  // The binary is copied under the name "77_setup.exe"; the 77 shows up in the info request and as
  // the description's key.
  void SetUp() override {
    MainJob::SetUp();
    program_ = scratch_.file("77_setup.exe");
    fs::copy_file(SETLET_BIN, program_);
    // owner_all gives the owner execute permission, so the copy can be run.
    fs::permissions(program_, fs::perms::owner_all);
    info_origin_ = info_.origin();
  }

  // The arguments sit under data → "77" → edition_info → default_edition → down → default → args.
  static std::string description(const std::string& args) {
    return "{\"data\":{\"77\":{\"edition_info\":{\"default_edition\":{\"down\":{\"default\":{"
           "\"args\":\"" +
           args + "\"}}}}}}}";
  }

  // Tests change these before run(); the server's lambda reads them when each request arrives.
  int info_status_ = 200;
  std::string info_body_ = description(instruction());
  // Declared after info_status_ and info_body_, because members are initialised in declaration
  // order and the lambda captures `this`.
  http_test_server info_{
      [this](const auto&) { return http_test_server::reply(info_status_, info_body_); }};
  std::string program_;
};

TEST_F(MainJobFromFileName, DescriptionInstructsButNeverStartsTheSoftwareManager) {
  install_security_suite(true);
  install_software_manager();
  const run_result r = run({}, program_);
  ASSERT_EQ(info_.requests().size(), 1u);
  // %22 is the URL escape for '"', so the query holds [[77,"",0]].
  EXPECT_EQ(info_.requests()[0].target(), "/soft/getinfo?info=[[77,%22%22,0]]");
  // The software manager is installed and trusted, yet the download is opened and no status 7
  // follows.
  EXPECT_EQ(r.statuses, (statuses{2, 4}));
  EXPECT_EQ(r.starts, starts{std::string("open:") + kDownload});
}

TEST_F(MainJobFromFileName, FailedFetchRunsNothing) {
  info_status_ = 404;
  const run_result r = run({}, program_);
  EXPECT_EQ(info_.requests().size(), 1u);
  // A 404 from the information server leaves no statistics and no starts.
  EXPECT_TRUE(r.statuses.empty());
  EXPECT_TRUE(r.starts.empty());
}

TEST_F(MainJobFromFileName, DescriptionWithoutInstructionStartsNothing) {
  // The description only has id 78, so id 77 finds no instruction and status 1 alone is reported.
  info_body_ = "{\"data\":{\"78\":{}}}";
  const run_result r = run({}, program_);
  EXPECT_EQ(r.statuses, statuses{1});
  EXPECT_TRUE(r.starts.empty());
}

}  // namespace
}  // namespace setlet_test
