/*
 * Checks the translation between Windows paths and host paths under the machine root. PathsTest
 * lets MachineTest::SetUp and ensure_machine prepare the machine first, then makes drive_c hold
 * one mixed-case program folder that the case-insensitive lookups must find. The tests cover
 * several things: how parse_windows_path reads each form of a path once, how volume roots are
 * recognised, and which status invalid names, network paths and devices get. They also check the
 * reverse mapping from host paths, drive letters given by links under dosdevices, a lower-case
 * Wine prefix, and file access through Windows paths. Some tests change the process-wide current
 * folder or SETLET_ROOT and put them back before they end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "machine_fixture.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace setlet_test {
namespace {

class PathsTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(platform::ensure_machine());
    drive_c_ = root_ + "/drive_c";
    fs::create_directories(drive_c_ + "/Program Files/Some App");
    // A one-byte file is enough for App.EXE to exist with this exact case, and every lookup below
    // must come back with that spelling.
    std::ofstream(drive_c_ + "/Program Files/Some App/App.EXE") << "x";
  }
  std::string drive_c_;
};

TEST_F(PathsTest, TranslatesWindowsPathsToTheMachineRoot) {
  struct Case {
    std::string windows;
    std::string host;  // relative to drive_c unless it starts with '/'
  };
  // Lower-case input gets the on-disk case, and "." and ".." are resolved before lookup. ".."
  // stops at the drive root. Names that do not exist keep the input spelling, while their existing
  // parents get the real case ("program files\NEW" gives "Program Files/NEW"). A trailing dot is
  // dropped, "\\?\" is removed, and Z: is the host's root.
  const Case cases[] = {
      {"C:\\Program Files\\Some App\\App.EXE", "Program Files/Some App/App.EXE"},
      {"c:/program files/some app/app.exe", "Program Files/Some App/App.EXE"},
      {"C:\\PROGRAM FILES\\.\\x\\..\\Some App\\app.exe", "Program Files/Some App/App.EXE"},
      {"C:\\..\\..\\Program Files", "Program Files"},
      {"C:\\Program Files\\Some App\\New Folder\\Readme.TXT",
       "Program Files/Some App/New Folder/Readme.TXT"},
      {"C:\\program files\\NEW\\sub", "Program Files/NEW/sub"},
      {"C:\\Program Files\\Some App.", "Program Files/Some App"},
      {"\\\\?\\C:\\Program Files", "Program Files"},
      {"C:\\", ""},
      {"Z:\\etc\\hostname", "/etc/hostname"},
      {"z:\\", "/"},
  };
  for (const Case& c : cases) {
    // Example: host "" gives drive_c_ itself, "/etc/hostname" is kept as it is, and "Program
    // Files" gives drive_c_ + "/Program Files".
    const std::string expected =
        c.host.empty() ? drive_c_ : (c.host[0] == '/' ? c.host : drive_c_ + "/" + c.host);
    EXPECT_EQ(platform::windows_to_host_path(c.windows), expected) << c.windows;
  }
}

// Every rule reads a path through one normalisation, whatever its prefix or slashes.
TEST(WindowsPathForms, AreReadOnce) {
  using form = platform::windows_path::form;
  // Each case gives the form the parser must find, the text it prints back (drive letter
  // upper-cased, backslashes, dots resolved), and whether that names a root.
  const struct {
    const char* path;
    form kind;
    const char* text;
    bool root;
  } cases[] = {
      {"C:\\", form::drive, "C:\\", true},
      {"c:/", form::drive, "C:\\", true},
      {"\\\\?\\C:\\", form::drive, "C:\\", true},
      {"\\\\.\\C:\\", form::drive, "C:\\", true},
      {"\\\\?\\C:", form::drive, "C:\\", true},  // the volume, not a current folder
      {"\\\\?\\C:\\.", form::drive, "C:\\", true},
      {"\\\\?\\c:\\Windows\\..", form::drive, "C:\\", true},
      {"//?/C:/", form::drive, "C:\\", true},
      {"\\??\\C:\\", form::drive, "C:\\", true},
      {"C:\\..\\..", form::drive, "C:\\", true},
      {"\\\\?\\C:\\a\\.\\b\\..\\c. .\\", form::drive, "C:\\a\\c\\", false},
      {"C:", form::drive_relative, "C:", false},
      {"C:..\\x", form::drive_relative, "C:..\\x", false},
      {"\\", form::rooted, "\\", true},
      {"\\a\\..\\..\\b", form::rooted, "\\b", false},
      {"..\\a\\.\\b\\..", form::relative, "..\\a", false},
      {".", form::relative, "", false},
      {"", form::relative, "", false},
      {"\\\\server\\share\\a\\..\\..", form::network, "\\\\server\\share", true},
      {"\\\\?\\UNC\\server\\share\\x", form::network, "\\\\server\\share\\x", false},
      {"\\\\?\\Volume{1234}\\x", form::device, "\\\\?\\Volume{1234}\\x", true},
      {"\\\\.\\pipe\\name", form::device, "\\\\.\\pipe\\name", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::windows_path parsed = platform::parse_windows_path(c.path);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.text(), c.text);
    EXPECT_EQ(parsed.is_root(), c.root);
  }
  // Trailing spaces and "." are stripped from the last name, and the extension is ignored, before
  // the device check, so "Com1.txt  \." gives "COM1" in upper case. Under "\\.\pipe" a name such
  // as nul is no device.
  EXPECT_EQ(platform::reserved_device_of(platform::parse_windows_path("C:\\x\\Com1.txt  \\.")),
            "COM1");
  EXPECT_EQ(platform::reserved_device_of(platform::parse_windows_path("\\\\.\\pipe\\nul")), "");
}

TEST_F(PathsTest, FullPathsTakeDevicePrefixesOff) {
  // Device prefixes are removed and dots resolved. A bare "\\?\D:" names the whole volume, so it
  // becomes "D:\" with its backslash.
  EXPECT_EQ(platform::windows_full_path("\\\\?\\C:\\a\\..\\b"), "C:\\b");
  EXPECT_EQ(platform::windows_full_path("//?/c:/x/./y/"), "C:\\x\\y\\");
  EXPECT_EQ(platform::windows_full_path("\\\\?\\D:"), "D:\\");
  EXPECT_EQ(platform::windows_to_host_path("\\\\?\\C:"), drive_c_);
  EXPECT_EQ(platform::windows_to_host_path("\\\\.\\c:\\Program Files\\..\\x"), drive_c_ + "/x");
}

TEST_F(PathsTest, RootsAreKnownHoweverSpelled) {
  // Windows spellings, host paths, drive_c_ and root_ themselves, a share root and a volume path
  // must all be taken as roots.
  for (const std::string& root :
       {std::string("C:\\"), std::string("\\\\?\\C:"), std::string("\\\\.\\C:\\."),
        std::string("//?/c:/Program Files/.."), std::string("Z:\\"), std::string("/"),
        std::string("/tmp/.."), drive_c_, drive_c_ + "/.", root_, std::string("\\\\server\\share"),
        std::string("\\\\?\\Volume{1}\\")}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(platform::names_volume_root(root));
  }
  // A link to a root is a link, and a folder below a root no root.
  fs::create_directory_symlink("/", scratch_.path() / "to-root");
  for (const std::string& other : {(scratch_.path() / "to-root").string(),
                                   drive_c_ + "/Program Files", std::string("C:\\Program Files\\"),
                                   std::string("\\\\?\\C:\\Program Files"), std::string("")}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(platform::names_volume_root(other));
  }
}

// Names Windows refuses, network paths and devices reach no host file.
TEST_F(PathsTest, InvalidNamesNetworkPathsAndDevicesReachNoFile) {
  struct Case {
    const char* windows;
    // Status 0 means the path is accepted. An empty host means the path must reach no host file,
    // and nullptr means the result only has to lie under drive_c_.
    long status;
    const char* host;  // what the path stands for on the host
  };
  // A ':' after the drive letter makes the name invalid. Reserved device names count in any folder
  // and with any extension. Only NUL leads to a host file (/dev/null), and the other devices lead
  // to none. COM0 and console.txt are ordinary names.
  const Case cases[] = {
      {"C:\\scripts\\C:\\x", platform::kPathInvalidName, ""},
      {"C:\\a:b", platform::kPathInvalidName, ""},
      {"Z:\\tmp\\x.s:stream", platform::kPathInvalidName, ""},
      {"\\\\server\\share\\x.txt", platform::kPathBadNetPath, ""},
      {"//server/share/x.txt", platform::kPathBadNetPath, ""},
      {"\\\\?\\UNC\\server\\share", platform::kPathBadNetPath, ""},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x", platform::kPathNotFound, ""},
      {"\\\\.\\pipe\\name", platform::kPathNotFound, ""},
      {"\\\\.\\NUL", 0, "/dev/null"},
      {"\\\\?\\C:\\dir\\nul", 0, "/dev/null"},
      {"C:\\dir\\CON\\.", 0, ""},  // device names are judged after "." and ".." go
      {"C:\\dir\\aux.txt\\x\\..", 0, ""},
      {"C:\\dir\\NUL", 0, "/dev/null"},
      {"C:\\dir\\nul.txt", 0, "/dev/null"},
      {"C:\\CON", 0, ""},
      {"C:\\dir\\prn.log", 0, ""},
      {"aux", 0, ""},
      {"C:\\COM9", 0, ""},
      {"C:\\lpt1.txt", 0, ""},
      {"C:\\COM0", 0, nullptr},  // ordinary names
      {"C:\\console.txt", 0, nullptr},
      {"\\\\?\\C:\\Program Files", 0, nullptr},
      // A ':' that ".." takes away is gone before any rule looks, as GetFullPathName has it.
      {"C:\\scripts\\C:\\..\\..\\etc\\passwd", 0, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::windows_path_status(c.windows), c.status) << c.windows;
    const std::string host = platform::windows_to_host_path(c.windows);
    if (c.host)
      EXPECT_EQ(host, c.host) << c.windows;
    else
      EXPECT_EQ(host.rfind(drive_c_ + "/", 0), 0u) << c.windows << " -> " << host;
  }
  std::string text;
  EXPECT_NE(platform::read_whole_file("\\\\server\\share\\x", text), platform::read_status::ok);
  EXPECT_FALSE(platform::write_whole_file("C:\\CON", "x"));
  // Writing to NUL succeeds, while CON, which has no host file, fails.
  EXPECT_TRUE(platform::write_whole_file("C:\\NUL", "x")) << "the null device takes it";
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  // /dev/null must still be a character device after the write, so the write went to the device
  // and did not replace it with a regular file.
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device itself is never replaced";
}

TEST_F(PathsTest, HostPathsAndRelativePathsStayAsTheyAre) {
  EXPECT_EQ(platform::windows_to_host_path("/tmp/some file"), "/tmp/some file");
  // Relative paths only swap backslashes for slashes: ".." and "." are kept, apart from the "." in
  // "..\x\.\y".
  EXPECT_EQ(platform::windows_to_host_path("a\\b.txt"), "a/b.txt");
  EXPECT_EQ(platform::windows_to_host_path("..\\x\\.\\y"), "../x/y");
  EXPECT_EQ(platform::windows_to_host_path(""), "");
}

TEST_F(PathsTest, RelativePathsFindExistingNamesIgnoringCase) {
  const std::string old = fs::current_path().string();
  // The current folder belongs to the whole process, so it is put back at the end of the test.
  fs::current_path(drive_c_ + "/Program Files");
  // A relative result stays relative, but each existing name takes its on-disk case.
  EXPECT_EQ(platform::windows_to_host_path("some app\\APP.exe"), "Some App/App.EXE");
  // A rooted path without a drive is on the current folder's drive.
  EXPECT_EQ(platform::windows_to_host_path("\\program files"), drive_c_ + "/Program Files");
  // The host's current folder is reported in its Windows form.
  EXPECT_EQ(platform::current_directory(), "C:\\Program Files");
  fs::current_path(old);
}

TEST_F(PathsTest, HostPathsGetTheirWindowsForm) {
  EXPECT_EQ(platform::host_to_windows_path(drive_c_ + "/Program Files/Some App"),
            "C:\\Program Files\\Some App");
  // The drive folder itself maps to "C:\" with its backslash, and the host's "/" maps to "Z:\".
  EXPECT_EQ(platform::host_to_windows_path(drive_c_), "C:\\");
  EXPECT_EQ(platform::host_to_windows_path("/etc/hostname"), "Z:\\etc\\hostname");
  EXPECT_EQ(platform::host_to_windows_path("/"), "Z:\\");
  // Through a symbolic link to the drive the same Windows path comes back.
  fs::create_directory_symlink(drive_c_, scratch_.path() / "link");
  EXPECT_EQ(platform::host_to_windows_path((scratch_.path() / "link" / "Users").string()),
            "C:\\Users");
}

TEST_F(PathsTest, RoundTripsBothWays) {
  for (const std::string& windows :
       {std::string("C:\\Program Files\\Some App\\App.EXE"), std::string("C:\\Windows\\system32"),
        std::string("Z:\\usr\\bin")}) {
    // Host paths made from these Windows paths must map back to the exact same spelling.
    EXPECT_EQ(platform::host_to_windows_path(platform::windows_to_host_path(windows)), windows);
  }
}

TEST_F(PathsTest, ExtraDriveLettersFollowTheirLinks) {
  fs::create_directories(scratch_.path() / "data" / "Docs");
  // A link named "d:" in dosdevices makes D: a drive, and "D:\docs" then finds "Docs" whatever its
  // case.
  ASSERT_EQ(symlink((scratch_.path() / "data").c_str(), (root_ + "/dosdevices/d:").c_str()), 0);
  EXPECT_EQ(platform::windows_to_host_path("D:\\docs"),
            (scratch_.path() / "data" / "Docs").string());
  EXPECT_EQ(platform::host_to_windows_path((scratch_.path() / "data" / "Docs").string()),
            "D:\\Docs");
  // A drive with no link leads nowhere, so using it fails as on Windows.
  EXPECT_FALSE(platform::path_exists("Q:\\"));
}

TEST_F(PathsTest, FindsTheFoldersOfAWinePrefixWhateverTheirCase) {
  // A Wine prefix spells its folders in lower case.
  MachineTest::TearDown();
  ScratchDir wine;
  fs::create_directories(wine.path() / "drive_c" / "windows" / "system32");
  fs::create_directories(wine.path() / "dosdevices");
  // The relative target "../drive_c" is resolved from the dosdevices folder, as Wine lays it out.
  fs::create_directory_symlink("../drive_c", wine.path() / "dosdevices" / "c:");
  fs::create_directory_symlink("/", wine.path() / "dosdevices" / "z:");
  setenv("SETLET_ROOT", wine.path().c_str(), 1);
  platform::reload_machine_settings();
  ASSERT_TRUE(platform::init_machine());
  EXPECT_EQ(platform::windows_to_host_path("C:\\Windows\\System32"),
            (wine.path() / "drive_c" / "windows" / "system32").string());
  // The lookup must reuse the lower-case "windows" folder and not make a second "Windows" beside
  // it.
  EXPECT_FALSE(fs::exists(wine.path() / "drive_c" / "Windows"));
  MachineTest::SetUp();
}

TEST_F(PathsTest, FullPathsResolveDotsAgainstTheCurrentFolder) {
  const std::string old = fs::current_path().string();
  fs::current_path(drive_c_ + "/Program Files");
  // With the current folder at C:\Program Files, a relative path is joined to it. "\top" takes
  // only its drive, and "C:rel" is resolved against the current folder because that folder is on
  // C:. A trailing separator is kept.
  EXPECT_EQ(platform::windows_full_path("a\\..\\b\\.\\c"), "C:\\Program Files\\b\\c");
  EXPECT_EQ(platform::windows_full_path("c:/x/y/../z/"), "C:\\x\\z\\");
  EXPECT_EQ(platform::windows_full_path("\\top"), "C:\\top");
  EXPECT_EQ(platform::windows_full_path("C:rel"), "C:\\Program Files\\rel");
  fs::current_path(old);
}

TEST_F(PathsTest, FilesAreReadWrittenAndFoldersCreatedThroughWindowsPaths) {
  ASSERT_TRUE(platform::create_directories("C:\\ProgramData\\Vendor\\Cache"));
  EXPECT_TRUE(fs::is_directory(drive_c_ + "/ProgramData/Vendor/Cache"));
  // Lower-case names must write into the mixed-case folders created just above, with no new
  // folders made.
  ASSERT_TRUE(platform::write_whole_file("c:\\programdata\\vendor\\cache\\a.bin", "abc"));
  std::string contents;
  EXPECT_EQ(platform::read_whole_file("C:\\ProgramData\\VENDOR\\cache\\A.BIN", contents),
            platform::read_status::ok);
  EXPECT_EQ(contents, "abc");
  EXPECT_EQ(platform::read_whole_file("C:\\ProgramData\\missing.txt", contents),
            platform::read_status::missing);
  // A read that finds nothing reports missing and must not create the file.
  EXPECT_FALSE(fs::exists(drive_c_ + "/ProgramData/missing.txt"));
  EXPECT_TRUE(platform::is_directory("C:\\programdata"));
  EXPECT_FALSE(platform::is_directory("C:\\ProgramData\\Vendor\\Cache\\a.bin"));
}

}  // namespace
}  // namespace setlet_test
