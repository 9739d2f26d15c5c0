// Facts about the running Windows, its processors, memory and drives, from the system.
#include "platform/machine_facts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>

#include "platform/local_time.h"
#include "platform/special_folders.h"

namespace {

TEST(MachineFacts, VersionIsTheSystemsOwn) {
  const platform::windows_version v = platform::os_version();
  // The version must be the one the system really runs rather than the one a compatibility layer
  // reports, and the build must be nonzero and fit in 16 bits.
  EXPECT_GE(v.major, 5u);
  EXPECT_GT(v.build, 0u);
  EXPECT_LE(v.build, 0xFFFFu);
  // A program without a compatibility manifest is told 6.2 on later Windows; the fact is not.
  EXPECT_FALSE(v.major == 6 && v.minor == 2 && v.build > 9200);
}

TEST(MachineFacts, SettingsOfTheSession) {
  BOOL wow64 = FALSE;
  // The system's own answer is the reference; if the call fails, wow64 stays FALSE and the
  // expectation becomes "not WOW64".
  IsWow64Process(GetCurrentProcess(), &wow64);
  EXPECT_EQ(platform::process_is_wow64(), wow64 != FALSE);
  EXPECT_EQ(platform::user_language_id(), GetUserDefaultLangID());
  EXPECT_EQ(platform::system_language_id(), GetSystemDefaultLangID());
  EXPECT_GT(platform::screen_dpi(), 0u);
}

TEST(MachineFacts, ProcessorsAndMemory) {
  EXPECT_GE(platform::processor_count(), 1u);
  const unsigned cores = platform::processor_core_count();
  EXPECT_GE(cores, 1u);
  // The test requires cores to be at least one and at most the logical processor count.
  EXPECT_LE(cores, platform::processor_count());
  const auto memory = platform::read_memory_status();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->available, memory->total);
  const auto signature = platform::read_processor_signature();
  ASSERT_TRUE(signature);
  EXPECT_NE(signature->eax, 0u);
}

TEST(MachineFacts, DrivesOfTheSystem) {
  const std::string letters = platform::logical_drive_letters();
  // The first character of the Windows folder is the system drive's letter, which must appear
  // among the logical drives.
  const char system_drive = platform::windows_folder()[0];
  EXPECT_NE(letters.find(system_drive), std::string::npos) << letters;
  const std::string root = std::string(1, system_drive) + ":\\";
  // 3 is the system's fixed-disk drive type.
  EXPECT_EQ(platform::drive_type(root), 3u);
  const auto space = platform::read_disk_space(root);
  ASSERT_TRUE(space);
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->free_to_caller, space->total);
  char unused = 0;
  // The loop runs from Z down to D, so unused ends as the lowest free letter from D up, or stays 0
  // and skips the check when every letter is taken.
  for (char c = 'Z'; c >= 'D'; --c)
    if (letters.find(c) == std::string::npos) unused = c;
  if (unused) {
    const std::string missing = std::string(1, unused) + ":\\";
    // 1 is the type the system gives a root that does not exist, and no space can be read for it.
    EXPECT_EQ(platform::drive_type(missing), 1u);
    EXPECT_FALSE(platform::read_disk_space(missing));
  }
}

TEST(LocalTime, RoundTripsAndNormalises) {
  const int64_t now = platform::seconds_now();
  std::tm parts{};
  ASSERT_TRUE(platform::to_local_time(now, parts));
  EXPECT_EQ(platform::from_local_time(parts), now);
  // tm_year counts from 1900, so this asks for 30 February 2020; with tm_isdst -1 the library
  // chooses daylight saving, and since 2020 has 29 February days the call writes back month 2, day
  // 1 (1 March).
  std::tm overflowing{};
  overflowing.tm_year = 120;
  overflowing.tm_mon = 1;
  overflowing.tm_mday = 30;
  overflowing.tm_isdst = -1;
  EXPECT_GT(platform::from_local_time(overflowing), 0);
  EXPECT_EQ(overflowing.tm_mon, 2);
  EXPECT_EQ(overflowing.tm_mday, 1);
}

}  // namespace
