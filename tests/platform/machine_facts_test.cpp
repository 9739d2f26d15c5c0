// The emulated machine's facts: Windows' version and languages from the settings file, drives
// from its drive links, processors, memory and disk space from the host.
#include "platform/machine_facts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>

#include "machine_fixture.h"
#include "platform/local_time.h"

namespace {

using setlet_test::MachineTest;

// Gives the fixture's fresh machine a suite name and adds nothing.
class MachineFactsTest : public MachineTest {};

TEST_F(MachineFactsTest, VersionAndLanguagesFollowTheSettings) {
  // The machine must exist before set() can write settings.
  ASSERT_TRUE(platform::init_machine());
  set("version", "6.1");
  set("build", "0x11DB1");  // 73137: only the low 16 bits are the build
  set("service_pack", "1");
  set("bits", "32");
  set("user_language", "0x0407");
  set("dpi", "120");
  // Written settings take effect only after a reload.
  platform::reload_machine_settings();
  const platform::windows_version v = platform::os_version();
  EXPECT_EQ(v.major, 6u);
  EXPECT_EQ(v.minor, 1u);
  // 0x11DB1 & 0xFFFF = 0x1DB1.
  EXPECT_EQ(v.build, 0x1DB1u);
  EXPECT_EQ(v.service_pack, 1u);
  // With bits set to 32, the machine is neither WOW64 nor ARM64.
  EXPECT_FALSE(platform::process_is_wow64());
  EXPECT_FALSE(platform::machine_is_arm64());
  EXPECT_EQ(platform::user_language_id(), 0x0407u);
  // Only the user language was set, so the system language keeps its default.
  EXPECT_EQ(platform::system_language_id(), 0x0409u);
  EXPECT_EQ(platform::screen_dpi(), 120u);
}

TEST_F(MachineFactsTest, DrivesAreTheMachinesDriveLinks) {
  ASSERT_TRUE(platform::init_machine());
  const std::filesystem::path dosdevices = std::filesystem::path(root_) / "dosdevices";
  std::filesystem::create_directory(scratch_.path() / "dee");
  std::filesystem::create_directory_symlink(scratch_.path() / "dee", dosdevices / "d:");
  // A link to a folder that does not exist: its letter is still listed, but drive_type and
  // read_disk_space treat it like an absent drive.
  std::filesystem::create_directory_symlink(scratch_.path() / "gone", dosdevices / "q:");
  // Upper-case and in letter order; Z is not linked by this test, so it comes with the new
  // machine.
  EXPECT_EQ(platform::logical_drive_letters(), "CDQZ");

  struct drive_case {
    const char* root;
    unsigned type;
    bool has_space;
  };
  const drive_case cases[] = {
      {"C:\\", 3, true},  {"d:\\", 3, true},  {"Q:\\", 1, false},
      {"M:\\", 1, false}, {"1:\\", 1, false}, {"", 1, false},
  };
  for (const drive_case& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(platform::drive_type(c.root), c.type);
    EXPECT_EQ(platform::read_disk_space(c.root).has_value(), c.has_space);
  }
  const auto space = platform::read_disk_space("C:\\");
  ASSERT_TRUE(space);
  EXPECT_GT(space->total, 0u);
  // Free space must not exceed the total, nor the caller's share exceed the free space.
  EXPECT_LE(space->total_free, space->total);
  EXPECT_LE(space->free_to_caller, space->total_free);
}

// No MachineTest here: these facts are read from the host directly.
TEST(MachineFacts, ProcessorsAndMemoryOfTheHost) {
  EXPECT_GE(platform::processor_count(), 1u);
  EXPECT_GE(platform::processor_core_count(), 1u);
  EXPECT_LE(platform::processor_core_count(), platform::processor_count());
  const auto memory = platform::read_memory_status();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->available, memory->total);
#if defined(__i386__) || defined(__x86_64__)
  const auto signature = platform::read_processor_signature();
  ASSERT_TRUE(signature);
  // On x86 hosts the signature's eax must be non-zero.
  EXPECT_NE(signature->eax, 0u);  // a family and a model
#endif
}

// Local time follows the host's zone (TZ), which the emulated machine keeps.
TEST(LocalTime, ConvertsBothWaysInTheZone) {
  const char* old = getenv("TZ");
  const std::string previous = old ? old : "";
  // The zone is five hours behind UTC outside daylight saving time, which does not cover the first
  // month of the year.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  std::tm parts{};
  ASSERT_TRUE(platform::to_local_time(0, parts));
  EXPECT_EQ(parts.tm_year, 69);
  // Time 0 falls five hours back, on the previous day at hour 19 of year 69 counted from 1900.
  EXPECT_EQ(parts.tm_hour, 19);
  std::tm day{};
  day.tm_year = 70;
  day.tm_mday = 2;
  // Local midnight on day 2 of the first month of year 70 is one day, 86400, plus the five-hour
  // offset, 18000: 104400.
  EXPECT_EQ(platform::from_local_time(day), 86400 + 5 * 3600);
  std::tm overflowing{};
  overflowing.tm_year = 120;
  overflowing.tm_mon = 1;
  overflowing.tm_mday = 30;  // 30 February 2020 is 1 March
  platform::from_local_time(overflowing);
  // The conversion normalizes its argument in place: month index 2, day 1.
  EXPECT_EQ(overflowing.tm_mon, 2);
  EXPECT_EQ(overflowing.tm_mday, 1);
  // TZ is restored or removed and tzset called again, so later tests see the host zone.
  if (old)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
