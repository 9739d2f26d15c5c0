/*
 * Answers questions about the running system, process and machine, each function making its own
 * Windows calls with no state shared between them. Entry points that older Windows may lack are
 * looked up at run time, mostly through system_entry, so a missing call yields a fallback (zero,
 * false, an empty value or an older call) instead of a load failure.
 */
#include "platform/machine_facts.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

template <class Function>
Function system_entry(const wchar_t* library, const char* name) {
  // GetModuleHandleW finds only a module already loaded and takes no reference, so nothing is
  // freed afterwards.
  HMODULE module = GetModuleHandleW(library);
  if (!module) return nullptr;
  // The cast through void* turns the FARPROC into the requested function pointer type; null when
  // the name is absent.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

windows_version os_version() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // A failed query gives a default windows_version.
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return {};
  // Programs without a compatibility manifest are told 6.2 from Windows 8 on; ntdll tells
  // the truth.
  if (info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion > 1)) {
    using rtl_get_version = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    if (auto get = system_entry<rtl_get_version>(L"ntdll.dll", "RtlGetVersion")) {
      OSVERSIONINFOEXW real{};
      real.dwOSVersionInfoSize = sizeof real;
      if (get(&real) == 0) info = real;
    }
  }
  windows_version v;
  v.major = info.dwMajorVersion;
  v.minor = info.dwMinorVersion;
  // Only the low 16 bits of the build number are kept.
  v.build = info.dwBuildNumber & 0xFFFFu;
  // A service pack number is reported only for the NT platform; any other gives 0.
  v.service_pack = info.dwPlatformId == VER_PLATFORM_WIN32_NT ? info.wServicePackMajor : 0;
  return v;
}

bool process_is_wow64() {
  using is_wow64_process = BOOL(WINAPI*)(HANDLE, BOOL*);
  auto is_wow64 = system_entry<is_wow64_process>(L"kernel32.dll", "IsWow64Process");
  BOOL wow64 = FALSE;
  // False when IsWow64Process is absent or fails, as well as when the process is not under WOW64.
  return is_wow64 && is_wow64(GetCurrentProcess(), &wow64) && wow64;
}

bool machine_is_arm64() {
  using is_wow64_process2 = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  // LoadLibraryW takes a reference to the module, which is why it is freed below once the answer
  // is known.
  HMODULE kernelbase = LoadLibraryW(L"kernelbase.dll");
  if (!kernelbase) return false;
  auto query = reinterpret_cast<is_wow64_process2>(
      reinterpret_cast<void*>(GetProcAddress(kernelbase, "IsWow64Process2")));
  USHORT process = 0, native = 0;
  // Only the native machine value 0xAA64 counts; an absent or failing call gives false.
  const bool arm64 = query && query(GetCurrentProcess(), &process, &native) && native == 0xAA64;
  FreeLibrary(kernelbase);
  return arm64;
}

unsigned user_language_id() {
  return GetUserDefaultLangID();
}

unsigned system_language_id() {
  return GetSystemDefaultLangID();
}

unsigned screen_dpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) return 0;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 0;
}

uint32_t last_input_tick() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  return GetLastInputInfo(&info) ? info.dwTime : 0;
}

unsigned processor_count() {
  SYSTEM_INFO info{};
  using get_native_system_info = void(WINAPI*)(SYSTEM_INFO*);
  // GetNativeSystemInfo is used where present, with GetSystemInfo as the fallback.
  if (auto native = system_entry<get_native_system_info>(L"kernel32.dll", "GetNativeSystemInfo"))
    native(&info);
  else
    GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

unsigned processor_core_count() {
  using get_logical_processor_information =
      BOOL(WINAPI*)(SYSTEM_LOGICAL_PROCESSOR_INFORMATION*, DWORD*);
  auto query = system_entry<get_logical_processor_information>(L"kernel32.dll",
                                                               "GetLogicalProcessorInformation");
  if (!query) return 0;
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records(1);
  DWORD bytes = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
  // The call names the size it needs; the list may grow between two calls.
  while (!query(records.data(), &bytes)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
    const size_t count = (bytes + sizeof records[0] - 1) / sizeof records[0];
    // A request for no more records than are held would repeat the same failure, so 0 is returned
    // instead of looping.
    if (count <= records.size()) return 0;
    records.resize(count);
    bytes = static_cast<DWORD>(records.size() * sizeof records[0]);
  }
  // The bytes written, rounded up to whole records; 96 bytes of 32-byte records give 3.
  const size_t returned = (bytes + sizeof records[0] - 1) / sizeof records[0];
  unsigned cores = 0;
  for (size_t i = 0; i < returned && i < records.size(); ++i)
    if (records[i].Relationship == RelationProcessorCore) ++cores;
  return cores;
}

std::optional<memory_status> read_memory_status() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return memory_status{status.ullTotalPhys, status.ullAvailPhys};
}

std::optional<disk_space> read_disk_space(const std::string& root) {
  ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
  if (!GetDiskFreeSpaceExA(root.c_str(), &free_to_caller, &total, &total_free)) return std::nullopt;
  return disk_space{free_to_caller.QuadPart, total.QuadPart, total_free.QuadPart};
}

unsigned drive_type(const std::string& root) {
  return GetDriveTypeA(root.c_str());
}

std::string logical_drive_letters() {
  char buffer[260] = {};
  const DWORD length = GetLogicalDriveStringsA(sizeof buffer, buffer);
  // A zero length means the call failed, and a length not below the buffer size means the list did
  // not fit; both give an empty string.
  if (length == 0 || length >= sizeof buffer) return {};
  std::string letters;
  for (const char* p = buffer; *p; p += lstrlenA(p) + 1) letters += *p;
  return letters;
}

}  // namespace platform
