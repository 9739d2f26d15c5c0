// The setlet-machine tool, used from the command line as a new user would.

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "machine_fixture.h"

namespace fs = std::filesystem;

namespace setlet_test {
namespace {

// Drives the built setlet-machine binary as a shell command against the machine root that
// MachineTest gives each test, so no test sees another's registry or drive.
class SetletMachineTool : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    tool_ = tool_path();
    // MachineTest::SetUp runs first so root_ and scratch_ exist; skipping instead of failing keeps
    // the suite usable in builds without the tool.
    if (!fs::exists(tool_)) GTEST_SKIP() << "setlet-machine is not built";
  }
  ProcessResult run(const std::string& args) {
    // SETLET_ROOT points the tool at root_. Stderr is merged into out so error text can be
    // searched, and stdin is /dev/null so a read from it ends at once.
    return run_command("SETLET_ROOT=" + shell_quote(root_) + " " + shell_quote(tool_) + " " + args +
                       " 2>&1 </dev/null");
  }
  std::string tool_;
};

TEST_F(SetletMachineTool, InitInfoAndPaths) {
  // init prints the root it set up and a newline, which the next check matches exactly.
  ProcessResult r = run("init");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, root_ + "\n");
  EXPECT_TRUE(fs::is_directory(root_ + "/drive_c/Windows/system32"));
  EXPECT_TRUE(fs::exists(root_ + "/registry.db"));
  r = run("info");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("drive C: " + root_ + "/drive_c"), std::string::npos) << r.out;
  // Windows paths match without regard to case (WINDOWS, System32) yet map to the machine's own
  // spelling drive_c/Windows/system32, and Z: maps to the host root, so Z:\etc becomes /etc; each
  // argument gives one output line.
  r = run("path 'c:\\WINDOWS\\System32\\new.dll' 'Z:\\etc'");
  EXPECT_EQ(r.out, root_ + "/drive_c/Windows/system32/new.dll\n/etc\n");
  r = run("path --windows " + shell_quote(root_ + "/drive_c/Program Files") + " /usr");
  EXPECT_EQ(r.out, "C:\\Program Files\nZ:\\usr\n");
  r = run("set ansi_code_page 936");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(run("info").out.find("ANSI code page 936"), std::string::npos);
  // An unknown setting name fails rather than being stored.
  EXPECT_NE(run("set nonsense 1").exit_code, 0);
}

TEST_F(SetletMachineTool, RegAddQueryDelete) {
  ProcessResult r = run("reg add 'HKLM\\SOFTWARE\\Example' /v Name /d 'hello world'");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(run("reg add 'HKLM\\SOFTWARE\\Example' /v Count /t REG_DWORD /d 0x2a").exit_code, 0);
  // In the /d text a backslash-zero separates the strings of a REG_MULTI_SZ, and query prints it
  // back in the same form.
  EXPECT_EQ(run("reg add 'HKLM\\SOFTWARE\\Example' /v List /t REG_MULTI_SZ /d 'a\\0b'").exit_code,
            0);
  EXPECT_EQ(run("reg add 'HKLM\\SOFTWARE\\Example\\Sub' /ve /d def").exit_code, 0);
  // The lowercase path still finds the key added in mixed case. Output lines indent the name by
  // four spaces and put four spaces between name, type and data.
  r = run("reg query 'hklm\\software\\example'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("    Name    REG_SZ    hello world\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Count    REG_DWORD    0x2a\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    List    REG_MULTI_SZ    a\\0b\n"), std::string::npos) << r.out;
  // Without /s only the subkey's path is listed; its default value appears only with /s, as the
  // next query checks.
  EXPECT_NE(r.out.find("\\Sub\n"), std::string::npos) << r.out;
  r = run("reg query 'HKLM\\SOFTWARE\\Example' /s");
  EXPECT_NE(r.out.find("    (Default)    REG_SZ    def\n"), std::string::npos) << r.out;
  // Like reg.exe this is the 64-bit view; the 32-bit program's view does not see the key.
  EXPECT_NE(run("reg query 'HKLM\\SOFTWARE\\Example' /reg:32").exit_code, 0);
  // Overwriting an existing value fails without /f and succeeds with it.
  EXPECT_NE(run("reg add 'HKLM\\SOFTWARE\\Example' /v Name /d again").exit_code, 0);
  EXPECT_EQ(run("reg add 'HKLM\\SOFTWARE\\Example' /v Name /d again /f").exit_code, 0);
  // "nan" is no number, so the REG_DWORD add fails; HKX names no root key.
  EXPECT_NE(run("reg add 'HKLM\\SOFTWARE\\Example' /v N /t REG_DWORD /d nan").exit_code, 0);
  EXPECT_NE(run("reg add 'HKX\\Nope'").exit_code, 0);

  EXPECT_NE(run("reg delete 'HKLM\\SOFTWARE\\Example'").exit_code, 0);  // needs /f
  EXPECT_EQ(run("reg delete 'HKLM\\SOFTWARE\\Example' /v Count /f").exit_code, 0);
  EXPECT_EQ(run("reg query 'HKLM\\SOFTWARE\\Example' /v Count").exit_code, 1);
  EXPECT_EQ(run("reg delete 'HKLM\\SOFTWARE\\Example' /f").exit_code, 0);
  r = run("reg query 'HKLM\\SOFTWARE\\Example'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("unable to find"), std::string::npos) << r.out;
}

TEST_F(SetletMachineTool, RegExportAndImport) {
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Vendor' /v Path /d 'C:\\Vendor'").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Vendor\\Deep' /v Bin /t REG_BINARY /d 00ff10").exit_code,
            0);
  const std::string file = scratch_.file("vendor.reg");
  // Export writes the whole subtree to the file; a second export to the same file fails unless /y
  // is given.
  ProcessResult r = run("reg export 'HKCU\\Software\\Vendor' " + shell_quote(file));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(run("reg export 'HKCU\\Software\\Vendor' " + shell_quote(file)).exit_code, 0);
  EXPECT_EQ(run("reg export 'HKCU\\Software\\Vendor' " + shell_quote(file) + " /y").exit_code, 0);
  ASSERT_EQ(run("reg delete 'HKCU\\Software\\Vendor' /f").exit_code, 0);
  // Import restores the subtree deleted just before; the binary data reads back as uppercase hex.
  r = run("reg import " + shell_quote(file));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  r = run("reg query 'HKCU\\Software\\Vendor' /s");
  EXPECT_NE(r.out.find("    Path    REG_SZ    C:\\Vendor\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Bin    REG_BINARY    00FF10\n"), std::string::npos) << r.out;

  const std::string bad =
      scratch_.write("bad.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\nnope\r\n");
  r = run("reg import " + shell_quote(bad));
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out;
  EXPECT_NE(run("reg import /no/such/file.reg").exit_code, 0);
}

TEST_F(SetletMachineTool, RegImportAndExportUseTheStandardStreams) {
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Vendor' /v Path /d 'C:\\Vendor'").exit_code, 0);
  const std::string file = scratch_.file("vendor.reg");
  ASSERT_EQ(run("reg export 'HKCU\\Software\\Vendor' " + shell_quote(file)).exit_code, 0);
  // "-" as the file name sends the export to stdout; those bytes must equal the file export's, and
  // no file named "-" may appear in root_.
  const ProcessResult out = run("reg export 'HKCU\\Software\\Vendor' -");
  EXPECT_EQ(out.exit_code, 0);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(out.out, std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_FALSE(fs::exists(root_ + "/-"));
  EXPECT_NE(run("reg export 'HKCU\\Software\\Nothing' -").exit_code, 0);

  ASSERT_EQ(run("reg delete 'HKCU\\Software\\Vendor' /f").exit_code, 0);
  // Unlike run, this feeds the given file on stdin, and "-" makes import read from there.
  const auto import = [&](const std::string& input) {
    return run_command("SETLET_ROOT=" + shell_quote(root_) + " " + shell_quote(tool_) +
                       " reg import - <" + shell_quote(input) + " 2>&1");
  };
  ProcessResult r = import(file);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(run("reg query 'HKCU\\Software\\Vendor' /v Path").out.find("C:\\Vendor"),
            std::string::npos);
  r = import(scratch_.write("bad.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\B]\nnope\n"));
  EXPECT_EQ(r.exit_code, 1);
  // When input comes from stdin, errors name it "standard input: " in place of a file path, still
  // with the line number.
  EXPECT_NE(r.out.find("standard input: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out;
}

TEST_F(SetletMachineTool, QueryMissingInOneViewHintsAtTheOther) {
  // /reg:32 puts Only32 in the 32-bit view only, while the plain add puts Only64 in the default
  // 64-bit view only.
  ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\Only32' /reg:32").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\Only64'").exit_code, 0);
  struct entry {
    const char* args;
    const char* hint;  // null: no hint
  };
  // Each query asks for a key missing from the chosen view. A hint names the other view only when
  // the key is there; keys in neither view get no hint in either view.
  for (const entry& e : {entry{"'HKLM\\SOFTWARE\\Only32'", "exists in the 32-bit view"},
                         entry{"'HKLM\\SOFTWARE\\Only64' /reg:32", "exists in the 64-bit view"},
                         entry{"'HKLM\\SOFTWARE\\Neither'", nullptr},
                         entry{"'HKCU\\Software\\Neither' /reg:32", nullptr}}) {
    const ProcessResult r = run(std::string("reg query ") + e.args);
    EXPECT_EQ(r.exit_code, 1) << e.args;
    EXPECT_NE(r.out.find("unable to find"), std::string::npos) << r.out;
    if (e.hint)
      EXPECT_NE(r.out.find(e.hint), std::string::npos) << e.args << r.out;
    else
      EXPECT_EQ(r.out.find("hint"), std::string::npos) << e.args << r.out;
  }
}

TEST_F(SetletMachineTool, HelpVersionAndUsageErrors) {
  // Each subcommand accepts --help (reg add also /?) and prints the usage with exit code 0.
  for (const char* args :
       {"--help", "init --help", "path --help", "reg --help", "reg add /?", "reg query --help",
        "reg delete --help", "reg import --help", "reg export --help", "set --help", "info --help",
        "snapshot --help", "diff --help", "reset --help"}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << args;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << args << r.out;
  }
  // rfind at position 0 checks that the output starts with "setlet-machine ".
  EXPECT_EQ(run("--version").out.rfind("setlet-machine ", 0), 0u);
  EXPECT_NE(run("").exit_code, 0);
  EXPECT_NE(run("frobnicate").exit_code, 0);
  EXPECT_NE(run("reg frobnicate").exit_code, 0);
  EXPECT_NE(run("reg query").exit_code, 0);
  EXPECT_NE(run("path").exit_code, 0);
  // A wrong argument count or flag, including the clashing pairs --registry with --files and -e
  // with -w, gives exit code 2 and the usage text.
  for (const char* args : {"snapshot", "snapshot a b", "diff", "diff a b c", "diff --bogus a",
                           "diff --registry --files a", "reset --bogus", "path -e -w x"}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << args << r.out;
  }
}

// Writes a host file inside the machine's C: drive.
void write_on_c(const std::string& root, const std::string& relative, const std::string& text) {
  // relative is taken below root/drive_c; the parent folders are created first so nested paths
  // work on a fresh drive.
  const fs::path path = fs::path(root) / "drive_c" / relative;
  fs::create_directories(path.parent_path());
  // Binary mode writes the text byte for byte, so each file's size is exactly the string's length.
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(SetletMachineTool, DiffShowsExactlyWhatChangedSinceASnapshot) {
  ASSERT_EQ(run("init").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Old' /v Gone /d x").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Old\\Deep'").exit_code, 0);
  // Sorted between Old and Old\Deep: the deep key still goes with Old.
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Old Two'").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\Kept' /v Same /d s").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\Kept' /v Count /t REG_DWORD /d 1").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\Kept' /v Drop /d d").exit_code, 0);
  write_on_c(root_, "Program Files/Kept/same.txt", "same");
  write_on_c(root_, "Program Files/Kept/edit.txt", "before");
  write_on_c(root_, "Old/gone.txt", "x");
  // The snapshot is stored under root_/snapshots with the .snapshot suffix.
  ProcessResult r = run("snapshot before");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(fs::exists(root_ + "/snapshots/before.snapshot"));

  ASSERT_EQ(run("reg delete 'HKCU\\Software\\Old' /f").exit_code, 0);
  ASSERT_EQ(run("reg delete 'HKCU\\Software\\Old Two' /f").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\Kept' /v Count /t REG_DWORD /d 2 /f").exit_code, 0);
  ASSERT_EQ(run("reg delete 'HKLM\\SOFTWARE\\Kept' /v Drop /f").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\Kept\\New' /ve /d 'a \"quoted\" text'").exit_code, 0);
  write_on_c(root_, "Program Files/Kept/edit.txt", "after!");  // the same size: its bytes tell
  write_on_c(root_, "Program Files/New App/app.exe", "MZ");
  fs::remove_all(root_ + "/drive_c/Old");

  // The diff is a .reg patch: removed keys as [-KEY], changed and new values under their key,
  // removed values as "name"=-, then file lines. A trailing backslash marks a folder, and Old\Deep
  // is not listed because removing Old covers it.
  r = run("diff before");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[-HKEY_CURRENT_USER\\Software\\Old]\n"
            "\n"
            "[-HKEY_CURRENT_USER\\Software\\Old Two]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n"
            "\"Count\"=dword:00000002\n"
            "\"Drop\"=-\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept\\New]\n"
            "@=\"a \\\"quoted\\\" text\"\n"
            "\n"
            "removed C:\\Old\\\n"
            "removed C:\\Old\\gone.txt\n"
            "changed C:\\Program Files\\Kept\\edit.txt\n"
            "added C:\\Program Files\\New App\\\n"
            "added C:\\Program Files\\New App\\app.exe\n");
  // --files prints only the file lines, so the output starts with the removed folder; --registry
  // prints no file lines.
  EXPECT_EQ(run("diff --files before").out.rfind("removed C:\\Old\\\n", 0), 0u);
  EXPECT_EQ(run("diff --registry before").out.find("C:\\Old"), std::string::npos);

  // Two snapshots compare with each other; with nothing changed the diff is empty.
  ASSERT_EQ(run("snapshot after").exit_code, 0);
  // With one name the snapshot is compared with the current machine.
  EXPECT_EQ(run("diff after").out, "");
  // With two names the snapshots are compared with each other, giving the same text as before
  // against the live machine.
  EXPECT_EQ(run("diff before after").out, r.out);
}

TEST_F(SetletMachineTool, RegistryDiffIsAnImportablePatch) {
  ASSERT_EQ(run("snapshot fresh").exit_code, 0);
  // A long REG_BINARY and a REG_MULTI_SZ are the forms the patch must carry exactly for the import
  // below to undo the reset.
  ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\Vendor\\App' /v Bin /t REG_BINARY /d "
                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20")
                .exit_code,
            0);
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Vendor' /v List /t REG_MULTI_SZ /d 'a\\0b'").exit_code,
            0);
  ASSERT_EQ(run("snapshot installed").exit_code, 0);
  const ProcessResult patch = run("diff --registry fresh installed");
  ASSERT_EQ(patch.exit_code, 0);
  const std::string file = scratch_.write("patch.reg", patch.out);

  // After reset the registry differs from "installed"; importing the patch must make that diff
  // empty again.
  ASSERT_EQ(run("reset").exit_code, 0);
  EXPECT_NE(run("diff --registry installed").out, "");
  ProcessResult r = run("reg import " + shell_quote(file));
  ASSERT_EQ(r.exit_code, 0) << r.out << patch.out;
  EXPECT_EQ(run("diff --registry installed").out, "");
}

TEST_F(SetletMachineTool, SnapshotNamesStayInsideTheMachine) {
  ASSERT_EQ(run("init").exit_code, 0);
  // Each name is refused: path separators, the dot names, an empty name, a leading dot and a drive
  // colon. snapshot exits 1 with "no snapshot name", and diff fails too.
  for (const char* name :
       {"'../outside'", "'a/b'", "'a\\b'", "..", ".", "''", "'.hidden'", "'c:x'"}) {
    const ProcessResult r = run(std::string("snapshot ") + name);
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_NE(r.out.find("no snapshot name"), std::string::npos) << name << r.out;
    EXPECT_NE(run(std::string("diff ") + name).exit_code, 0) << name;
  }
  EXPECT_FALSE(fs::exists(root_ + "/outside.snapshot"));
  EXPECT_FALSE(fs::exists(scratch_.path() / "outside.snapshot"));
  // A valid name that was never taken gives a different message, "no snapshot named".
  EXPECT_NE(run("diff never-taken").out.find("no snapshot named"), std::string::npos);
}

TEST_F(SetletMachineTool, DamagedSnapshotsAreRefused) {
  ASSERT_EQ(run("init").exit_code, 0);
  fs::create_directories(root_ + "/snapshots");
  struct entry {
    const char* text;
    const char* says;
  };
  // Each text replaces bad.snapshot, and diff must exit 1. A file without the header line says
  // "not a snapshot"; otherwise the message names the first bad line.
  for (const entry& e : {
           entry{"", "not a snapshot"},
           entry{"REGEDIT4\n", "not a snapshot"},
           entry{"setlet-machine snapshot 1\nV\tname\t1\t00\n", "line 2"},  // no key yet
           entry{"setlet-machine snapshot 1\nK\tHKEY_CURRENT_USER\nV\tn\t1\t0\n", "line 3"},
           entry{"setlet-machine snapshot 1\nK\tHKEY_CURRENT_USER\nV\tn\t99999999999\t\n",
                 "line 3"},
           entry{"setlet-machine snapshot 1\nF\tC:\\a\t1\n", "line 2"},
           entry{"setlet-machine snapshot 1\nF\tC:\\a\t-1\t2\n", "line 2"},
           entry{"setlet-machine snapshot 1\nD\tC:\\%4\n", "line 2"},
           entry{"setlet-machine snapshot 1\nX\n", "line 2"},
       }) {
    // The same file is overwritten for each case, so no case sees what the previous one wrote.
    std::ofstream(root_ + "/snapshots/bad.snapshot", std::ios::binary) << e.text;
    const ProcessResult r = run("diff bad");
    EXPECT_EQ(r.exit_code, 1) << e.text;
    EXPECT_NE(r.out.find(e.says), std::string::npos) << e.text << r.out;
  }
}

TEST_F(SetletMachineTool, ResetRemovesOnlyWhatTheMachineHolds) {
  ASSERT_EQ(run("init").exit_code, 0);
  ASSERT_EQ(run("snapshot fresh").exit_code, 0);
  ASSERT_EQ(run("set runner wine").exit_code, 0);
  ASSERT_EQ(run("reg add 'HKCU\\Software\\Vendor' /v X /d 1").exit_code, 0);
  write_on_c(root_, "Program Files/Vendor/app.exe", "MZ");
  // A link on the drive to a folder outside: the reset removes the link, not what it shows.
  fs::create_directories(scratch_.path() / "outside");
  const std::string outside = scratch_.write("outside/keep.txt", "keep");
  // The link on the drive points at the folder holding outside/keep.txt, which is in scratch_ and
  // outside the root.
  fs::create_directory_symlink(fs::path(outside).parent_path(), root_ + "/drive_c/linked");
  std::ofstream(root_ + "/notes.txt") << "the user's own file";
  fs::create_directories(root_ + "/objects");  // named objects the machine's programs shared
  std::ofstream(root_ + "/objects/h0123-4") << "record";

  // --keep-settings keeps setlet.ini, so runner=wine survives. The registry and drive return to
  // the fresh snapshot, the link and the objects file go, and the user's notes and the snapshots
  // stay.
  ProcessResult r = run("reset --keep-settings");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(run("diff fresh").out, "");
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(root_ + "/notes.txt"));
  EXPECT_TRUE(fs::exists(root_ + "/snapshots/fresh.snapshot"));
  EXPECT_FALSE(fs::exists(root_ + "/drive_c/linked"));
  EXPECT_FALSE(fs::exists(root_ + "/objects/h0123-4"));
  std::ifstream kept(root_ + "/setlet.ini");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(kept), {}).find("runner=wine"),
            std::string::npos);

  // A plain reset rewrites setlet.ini too, so the runner setting is gone.
  ASSERT_EQ(run("reset").exit_code, 0);
  std::ifstream fresh(root_ + "/setlet.ini");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}).find("runner=wine"),
            std::string::npos);
}

TEST_F(SetletMachineTool, ResetRefusesWhatIsNoMachineOfItsOwn) {
  struct entry {
    const char* file;  // in the root beside a drive_c folder; null: nothing there
    const char* says;
  };
  // First a root holding a drive_c and a system.reg file, then one with drive_c alone; both times
  // reset exits 1 with the matching message and leaves drive_c untouched.
  for (const entry& e : {entry{"system.reg", "Wine prefix"}, entry{nullptr, "holds no machine"}}) {
    fs::create_directories(root_ + "/drive_c/Program Files");
    if (e.file) std::ofstream(root_ + "/" + e.file) << "WINE REGISTRY Version 2\n";
    const ProcessResult r = run("reset");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(e.says), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(root_ + "/drive_c/Program Files")) << e.says;
    // Removing root_ makes the second case start without system.reg.
    fs::remove_all(root_);
  }
}

TEST_F(SetletMachineTool, PathExpandsWhatScriptsWrite) {
  ASSERT_EQ(run("init").exit_code, 0);
  // user_name sets the user folder that every expected path below uses.
  ASSERT_EQ(run("set user_name tester").exit_code, 0);
  struct entry {
    const char* text;
    const char* windows;
  };
  for (const entry& e : {
           // --expand replaces known %...% names regardless of case, wherever they stand in the
           // text; an unknown name stays as written, and a plain path passes through.
           entry{"%CSIDL_APPDATA%\\x", "C:\\Users\\tester\\AppData\\Roaming\\x"},
           entry{"x%desktop%\\a.txt", "C:\\Users\\tester\\Desktop\\a.txt"},
           entry{"%TEMP%\\a", "C:\\Users\\tester\\AppData\\Local\\Temp\\a"},
           // The program is a 32-bit process: its ProgramFiles is the (x86) folder.
           entry{"%ProgramFiles%\\b", "C:\\Program Files (x86)\\b"},
           entry{"%CSIDL_PROGRAM_FILESX64%\\b", "C:\\Program Files\\b"},
           entry{"%CSIDL_NOSUCH%\\a", "%CSIDL_NOSUCH%\\a"},
           entry{"C:\\plain", "C:\\plain"},
       }) {
    ProcessResult r = run("path --expand " + shell_quote(e.text));
    EXPECT_EQ(r.exit_code, 0) << e.text;
    EXPECT_EQ(r.out, std::string(e.windows) + "\n") << e.text;
  }
  // Without --expand, the variable is expanded and the result is then mapped to its host path.
  EXPECT_EQ(run("path '%CSIDL_APPDATA%\\x'").out,
            root_ + "/drive_c/Users/tester/AppData/Roaming/x\n");
}

}  // namespace
}  // namespace setlet_test
