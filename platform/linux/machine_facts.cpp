/*
 * Answers the emulated machine's hardware and system queries. Version, language and DPI come from
 * the machine settings. Processor and memory figures come from the host through sysconf, sysfs,
 * sysinfo and /proc/meminfo. Drive answers map a root's letter to a host folder through
 * machine_drives and then ask the host about that folder.
 */
#include "platform/machine_facts.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "platform/machine.h"
#include "platform/paths.h"

namespace platform {
namespace {

// The host folder a drive root's letter stands for; empty when the machine has no such drive.
std::string drive_folder(const std::string& root) {
  // Only the first character counts, so "C:\", "c:" and "c" all name drive c, and a root starting
  // with a digit or symbol names no drive.
  if (root.empty()) return {};
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(root[0])));
  if (letter < 'a' || letter > 'z') return {};
  for (const drive_mapping& d : machine_drives())
    if (d.letter == letter) return d.host;
  return {};
}

// Keeps only the first line, so "3\n" gives "3". An existing empty file gives an empty string, not
// nullopt.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

windows_version os_version() {
  const machine_settings s = current_machine_settings();
  // Only the low 16 bits of the build number are kept; for example 0x12345678 becomes 0x5678.
  return {s.major_version, s.minor_version, s.build_number & 0xFFFFu, s.service_pack};
}

bool process_is_wow64() {
  return current_machine_settings().is_64bit;
}

bool machine_is_arm64() {
  return false;  // the emulated machine is an x86 one, as its processor facts say
}

unsigned user_language_id() {
  return current_machine_settings().user_language;
}

unsigned system_language_id() {
  return current_machine_settings().system_language;
}

unsigned screen_dpi() {
  return current_machine_settings().dpi;
}

uint32_t last_input_tick() {
  return 0;  // nobody types on the emulated machine
}

unsigned processor_count() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; that case, and a count of zero, are reported as one processor.
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

// Cores are the distinct (package, core) pairs of the online processors.
unsigned processor_core_count() {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code ec;
  const std::filesystem::path cpus = "/sys/devices/system/cpu";
  for (const auto& entry : std::filesystem::directory_iterator(cpus, ec)) {
    const std::string name = entry.path().filename().string();
    // Only entries such as "cpu0" or "cpu12" pass; "cpufreq" and "cpuidle" fail the digit test.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        !std::isdigit(static_cast<unsigned char>(name[3])))
      continue;
    const std::string topology = entry.path().string() + "/topology/";
    const auto package = read_small_file(topology + "physical_package_id");
    const auto core = read_small_file(topology + "core_id");
    // A processor whose topology cannot be read is skipped. For example, 8 online threads on 4
    // two-way cores give pairs (0,0) through (0,3) twice each, so the set holds 4.
    if (package && core) cores.emplace(*package, *core);
  }
  // With no topology read at all, every processor is counted as its own core.
  return cores.empty() ? processor_count() : static_cast<unsigned>(cores.size());
}

std::optional<memory_status> read_memory_status() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  memory_status status;
  // sysinfo counts in units of mem_unit bytes; casting to 64 bits before multiplying keeps a large
  // total from wrapping.
  status.total = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  status.available = static_cast<uint64_t>(info.freeram + info.bufferram) * info.mem_unit;
  // The kernel's own estimate of what can be had without swapping, where it gives one.
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    unsigned long long kib = 0;
    // Any line other than MemAvailable fails the match and is skipped; if none matches, the
    // free-plus-buffers figure stands.
    if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1) {
      status.available = static_cast<uint64_t>(kib) * 1024;
      break;
    }
  }
  return status;
}

std::optional<disk_space> read_disk_space(const std::string& root) {
  const std::string folder = drive_folder(root);
  struct statvfs fs {};
  if (folder.empty() || statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  // The block counts are in f_frsize units; a zero f_frsize falls back to f_bsize.
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  // In order: space the caller may use, total size, and free space including any blocks reserved
  // for the superuser.
  return disk_space{static_cast<uint64_t>(fs.f_bavail) * unit,
                    static_cast<uint64_t>(fs.f_blocks) * unit,
                    static_cast<uint64_t>(fs.f_bfree) * unit};
}

unsigned drive_type(const std::string& root) {
  const std::string folder = drive_folder(root);
  std::error_code ec;
  // Gives 1 when the letter maps to no drive or its folder is not a directory, and 3 otherwise.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return 1;
  return 3;  // every drive of the machine is a folder of the host's disks
}

std::string logical_drive_letters() {
  std::string letters;
  // Letters come in machine_drives order, which read_drives sorts, so drives c and z give "CZ".
  for (const drive_mapping& d : machine_drives())
    letters += static_cast<char>(std::toupper(static_cast<unsigned char>(d.letter)));
  return letters;
}

}  // namespace platform
