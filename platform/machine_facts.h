// Facts about the running Windows and the machine under it: the version, the process's
// bitness, languages, screen resolution, input, processors, memory and drives. On Windows
// they come from the system; on the emulated machine from its settings file, its drive links
// and the host's own processors, memory and file systems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct windows_version {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;  // the low 16 bits of the build number
  unsigned service_pack = 0;
};

// The true version of the running Windows (8.1 and later report their own, not 6.2).
windows_version os_version();

// Whether this 32-bit process runs on 64-bit Windows (under WOW64).
bool process_is_wow64();

// Whether the machine's own processor is an ARM64 one.
bool machine_is_arm64();

// GetUserDefaultLangID and GetSystemDefaultLangID.
unsigned user_language_id();
unsigned system_language_id();

// Horizontal pixels per logical inch of the screen.
unsigned screen_dpi();

// Tick count (as tick_count) of the last keyboard or mouse input; 0 when there was none.
uint32_t last_input_tick();

// Logical processors of the machine (dwNumberOfProcessors).
unsigned processor_count();

// Processor cores of the machine; 0 when they cannot be counted.
unsigned processor_core_count();

// EAX and EDX of CPUID leaf 1; nothing on a processor without the instruction.
struct processor_signature {
  uint32_t eax = 0;
  uint32_t edx = 0;
};
std::optional<processor_signature> read_processor_signature();

// GlobalMemoryStatusEx: physical memory in bytes.
struct memory_status {
  uint64_t total = 0;
  uint64_t available = 0;
};
std::optional<memory_status> read_memory_status();

// GetDiskFreeSpaceEx of a drive root such as "C:\".
struct disk_space {
  uint64_t free_to_caller = 0;
  uint64_t total = 0;
  uint64_t total_free = 0;
};
std::optional<disk_space> read_disk_space(const std::string& root);

// GetDriveType of a drive root: 0 unknown, 1 no root directory, 2 removable, 3 fixed,
// 4 remote, 5 CD-ROM, 6 RAM disk.
unsigned drive_type(const std::string& root);

// The letters of the logical drives in upper case and letter order, such as "CDZ".
std::string logical_drive_letters();

}  // namespace platform
