// setlet-machine and the registry store under hostile input: what Windows refuses, deep key
// trees, damaged and foreign stores, parallel setting changes. Inputs are generated here.

#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "machine_fixture.h"

namespace fs = std::filesystem;

namespace setlet_test {
namespace {

// Binary mode keeps NUL bytes and CRLF endings exactly as given.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only '\n' characters are counted, so a last line without a newline does not count.
size_t count_lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A .reg file with one key PATH (below HKEY_CURRENT_USER\Software) and the given lines.
std::string reg_file(const std::string& path, const std::string& lines = "") {
  return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\" + path +
         "]\r\n" + lines;
}

// Each level adds "\k", so nested("Software", 512) gives 513 names below the root key.
std::string nested(const std::string& top, int levels) {
  std::string path = top;
  for (int i = 0; i < levels; ++i) path += "\\k";
  return path;
}

// The same fixture as SetletMachineTool, plus a root override and a helper that imports generated
// bytes.
class StoreHardening : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    tool_ = tool_path();
    if (!fs::exists(tool_)) GTEST_SKIP() << "setlet-machine is not built";
  }
  // An empty root means root_; any other path points the tool at that path.
  ProcessResult run(const std::string& args, const std::string& root = "") {
    return run_command("SETLET_ROOT=" + shell_quote(root.empty() ? root_ : root) + " " +
                       shell_quote(tool_) + " " + args + " 2>&1 </dev/null");
  }
  ProcessResult import(const std::string& name, const std::string& bytes) {
    // The .reg file is written beside root_, not inside it, so it is never part of the machine's
    // own folder.
    const std::string path = root_ + "-" + name;
    write_file(path, bytes);
    return run("reg import " + shell_quote(path));
  }
  std::string tool_;
};

TEST_F(StoreHardening, RefusesWhatWindowsRefusesWithAClearError) {
  ASSERT_EQ(run("init").exit_code, 0);
  struct refusal {
    const char* what;
    std::string file;  // a .reg file to import, or empty for `command`
    std::string command;
    const char* message;
  };
  const std::vector<refusal> cases = {
      {"an empty REG_MULTI_SZ separator", "",
       "reg add 'HKCU\\Software\\HardM' /v m /t REG_MULTI_SZ /s '' /d a", "must not be empty"},
      {"a key 513 levels deep", "", "reg add " + shell_quote("HKCU\\" + nested("Software", 512)),
       "Invalid key name"},
      {"an imported key 600 levels deep", reg_file(nested("HardDeep", 600)), "",
       "line 3: cannot create key (status 87)"},
      {"a value type wider than 32 bits", reg_file("HardT", "\"v\"=hex(ffffffffff):01,02\r\n"), "",
       "line 4: bad value type"},
      {"a NUL in a key name", reg_file(std::string("HardN\\a\0b", 9)), "",
       "line 3: a key name cannot hold a NUL character"},
      {"a key name of 256 characters", reg_file(std::string(256, 'n')), "",
       "line 3: cannot create key (status 87)"},
  };
  for (const refusal& c : cases) {
    // Cases with a file go through import; the others run their command.
    ProcessResult r = c.file.empty() ? run(c.command) : import("refusal.reg", c.file);
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
  }
  // HardT's key line came before its bad value line, yet the key must not remain, so a failed
  // import keeps none of its changes.
  EXPECT_NE(run("reg query 'HKCU\\Software\\HardT'").exit_code, 0)
      << "a failed import keeps nothing";
}

TEST_F(StoreHardening, WhatAddCreatesExportWritesAndImportReadsBack) {
  // Key names "..", "." and one with a space must survive query, export, delete and import, giving
  // the same /s listing as before.
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Round\\..' /v a /d x").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Round\\.' /v b /t REG_QWORD /d 0xffffffffff").exit_code,
            0);
  ASSERT_EQ(
      run("reg add 'HKCU\\Software\\Round\\sp ace' /v c /t REG_MULTI_SZ /s , /d 'p,q'").exit_code,
      0);
  const std::string before = run("reg query 'HKCU\\Software\\Round' /s").out;
  const std::string file = root_ + "-round.reg";
  ASSERT_EQ(run("reg export 'HKCU\\Software\\Round' " + shell_quote(file)).exit_code, 0);
  ASSERT_EQ(run("reg delete 'HKCU\\Software\\Round' /f").exit_code, 0);
  ProcessResult r = run("reg import " + shell_quote(file));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(run("reg query 'HKCU\\Software\\Round' /s").out, before);
}

// Deep trees are walked without recursion: query, export and delete of a deep key
// limit, and of its parents.
TEST_F(StoreHardening, DeepTreesAreQueriedExportedAndDeleted) {
  const int kLevels = 300;
  ProcessResult r = import("deep.reg", reg_file(nested("Deep", kLevels), "\"v\"=\"bottom\"\r\n"));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  r = run("reg query 'HKCU\\Software\\Deep' /s");
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("REG_SZ    bottom"), std::string::npos);
  // For 300 levels this expects 604 lines.
  EXPECT_EQ(count_lines(r.out), 2u * (kLevels + 1) + 2);  // a blank and a name per key, a value
  const std::string file = root_ + "-deep-export.reg";
  // Exporting all of HKCU\Software, the deep chain included, must produce a file that import reads
  // back.
  ASSERT_EQ(run("reg export 'HKCU\\Software' " + shell_quote(file)).exit_code, 0);
  r = run("reg delete 'HKCU\\Software\\Deep' /f");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(run("reg query 'HKCU\\Software\\Deep'").exit_code, 0);
  r = run("reg import " + shell_quote(file));
  ASSERT_EQ(r.exit_code, 0) << "the export reads back: " << r.out;
  // Deleting Software removes the whole re-imported tree, the deep key included.
  EXPECT_EQ(run("reg delete 'HKCU\\Software' /f").exit_code, 0);
  EXPECT_NE(run("reg query 'HKCU\\Software\\Deep'").exit_code, 0);
}

TEST_F(StoreHardening, StoresThatAreNotOursAreNamed) {
  ASSERT_EQ(run("init").exit_code, 0);
  const std::string store = root_ + "/registry.db";
  // The store and SQLite's -wal and -shm side files are removed so that each shape starts with no
  // store at all.
  auto reset = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove_all(store + suffix);
  };
  struct shape {
    const char* what;
    std::function<void()> make;
    const char* message;
  };
  const std::vector<shape> shapes = {
      {"junk", [&] { write_file(store, std::string(5000, 'j')); }, "is not a registry store"},
      {"a folder", [&] { fs::create_directory(store); }, "is a folder"},
      {"a foreign database",
       [&] {
         sqlite3* db = nullptr;
         sqlite3_open(store.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE keys(x); INSERT INTO keys VALUES(1);", nullptr, nullptr,
                      nullptr);
         sqlite3_close(db);
       },
       "is not a registry store"},
  };
  // Each bad store must make both a read and a write command exit 1, with a message naming the
  // store's path and its problem.
  for (const shape& s : shapes) {
    reset();
    s.make();
    for (const char* command : {"reg query 'HKCU\\Software'", "reg add 'HKCU\\Software\\X'"}) {
      ProcessResult r = run(command);
      EXPECT_EQ(r.exit_code, 1) << s.what << ": " << r.out;
      EXPECT_NE(r.out.find(store), std::string::npos) << s.what << ": " << r.out;
      EXPECT_NE(r.out.find(s.message), std::string::npos) << s.what << ": " << r.out;
    }
  }
  reset();
}

TEST_F(StoreHardening, MachineRootThatIsAFileIsNamed) {
  const std::string file = root_ + "-file";
  write_file(file, "x");
  for (const char* command : {"init", "reg query 'HKCU\\Software'"}) {
    // Both init and a query must report the file in the way instead of treating it as a folder.
    ProcessResult r = run(command, file);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("a file of that name is in the way"), std::string::npos) << r.out;
  }
}

TEST_F(StoreHardening, ParallelSettingChangesAreAllKept) {
  ASSERT_EQ(run("init").exit_code, 0);
  const std::vector<std::pair<std::string, std::string>> settings = {{"user_name", "pat"},
                                                                     {"computer_name", "BOX"},
                                                                     {"runner", "wine"},
                                                                     {"opener", "open"},
                                                                     {"dpi", "120"},
                                                                     {"build", "22000"},
                                                                     {"service_pack", "2"},
                                                                     {"user_language", "1031"},
                                                                     {"system_language", "1036"},
                                                                     {"message_box_answer", "yes"}};
  // Ten set commands run at once, each in its own process, and each writes one setting to
  // setlet.ini.
  std::vector<std::future<ProcessResult>> runs;
  for (const auto& [name, value] : settings)
    runs.push_back(std::async(std::launch::async, [&, name = name, value = value] {
      return run("set " + name + " " + value);
    }));
  // get waits for every process, and all of them must succeed.
  for (auto& f : runs) EXPECT_EQ(f.get().exit_code, 0);
  const std::string text = read_file(root_ + "/setlet.ini");
  // Every pair must be present with CRLF; a lost update by a concurrent writer would drop one of
  // them.
  for (const auto& [name, value] : settings)
    EXPECT_NE(text.find(name + "=" + value + "\r\n"), std::string::npos) << name << "\n" << text;
}

// Bytes flipped anywhere in the store: every command answers in full or names the damage,
// never a shortened answer that claims success.
TEST_F(StoreHardening, DamagedStoresNeverGiveShortAnswers) {
  // 150 keys, k0 to k149, each hold a 40-character value, which makes the store larger than the
  // 8192 bytes checked below.
  std::string lines;
  for (int i = 0; i < 150; ++i)
    lines += "[HKEY_CURRENT_USER\\Software\\Dmg\\k" + std::to_string(i) + "]\r\n\"v\"=\"" +
             std::string(40, static_cast<char>('a' + i % 26)) + "\"\r\n";
  ASSERT_EQ(import("dmg.reg", reg_file("Dmg", lines)).exit_code, 0);
  // Fold the journal into the store so that the store file holds everything.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_ + "/registry.db").c_str(), &db), SQLITE_OK);
    // The TRUNCATE checkpoint copies the journal into the main file and empties it, so the bytes
    // read below are the whole store.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string query = "reg query 'HKCU\\Software\\Dmg' /s";
  const ProcessResult reference = run(query);
  ASSERT_EQ(reference.exit_code, 0);
  const std::string pristine = read_file(root_ + "/registry.db");
  ASSERT_GT(pristine.size(), 8192u);
  int damaged = 0;
  // The step is size / 37 + 1, so a 20000-byte store is hit at 0, 541, 1082 and so on, about 38
  // places.
  for (size_t offset = 0; offset < pristine.size(); offset += pristine.size() / 37 + 1) {
    std::string bytes = pristine;
    // XOR with 0x5A flips 24 bytes, or fewer near the end of the file.
    for (size_t i = offset; i < std::min(bytes.size(), offset + 24); ++i) bytes[i] ^= 0x5A;
    // The side files are removed so SQLite cannot repair the damaged pages from them.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(root_ + "/registry.db" + suffix);
    write_file(root_ + "/registry.db", bytes);
    const std::string at = "bytes flipped at " + std::to_string(offset);
    ProcessResult r = run(query);
    // A failing query must say that the registry store is at fault.
    if (r.exit_code != 0) {
      EXPECT_NE(r.out.find("registry store"), std::string::npos) << at << ": " << r.out;
      ++damaged;
      continue;
    }
    // A query that succeeds must give as many lines as the clean answer.
    EXPECT_EQ(count_lines(r.out), count_lines(reference.out)) << at;
    const std::string file = root_ + "-dmg-export.reg";
    r = run("reg export 'HKCU\\Software\\Dmg' " + shell_quote(file) + " /y");
    if (r.exit_code == 0) {
      const std::string exported = read_file(file);
      // 151 brackets are the Dmg key plus its 150 subkeys; the value lines contain none.
      EXPECT_EQ(std::count(exported.begin(), exported.end(), '['), 151) << at;
    } else {
      EXPECT_NE(r.out.find("registry store"), std::string::npos) << at << ": " << r.out;
    }
  }
  // More than five of the damaged copies must be detected.
  EXPECT_GT(damaged, 5) << "many flips are found";
}

}  // namespace
}  // namespace setlet_test
