/*
 * Decides whether the machine's proxy should be bypassed. It first checks whether an Internet
 * Settings proxy is switched on, per user and then machine-wide, or whether an auto-configuration
 * script is set. Only then does it read a proxy mark from two machine-wide keys.
 * evaluate_bad_proxy reads and logs on every call, while IsBadProxy caches the first result for
 * the process.
 */
#include "system/proxy.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/registry.h"
#include "system/diag_log.h"

namespace os {
namespace {

constexpr char kInternetSettings[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char kUpdaterKey[] = "SOFTWARE\\RezeRadateTarn";
constexpr char kAppbayKey[] = "SOFTWARE\\TarnSafe\\appbay";
// All keys are opened for query only and in the 32-bit registry view, so a 64-bit build reads what
// a 32-bit process sees.
constexpr uint32_t kAccess = platform::kKeyQueryValue | platform::kKeyWow64_32Key;

bool open_key(platform::reg_root root, const char* path, platform::reg_key& key) {
  return platform::reg_open_key(platform::reg_key::predefined(root), path, kAccess, key) ==
         platform::kErrorSuccess;
}

// A DWORD value; anything else (missing, another type or size) is unreadable.
bool read_dword(const platform::reg_key& key, const char* name, uint32_t& out) {
  uint32_t type = 0, size = sizeof out, value = 0;
  if (platform::reg_query_value(key, name, &type, &value, &size) != platform::kErrorSuccess ||
      type != platform::kRegDword || size != sizeof value)
    return false;
  out = value;
  return true;
}

// Every failure (key missing, value missing, wrong type) becomes 0, so callers cannot tell an
// absent value from a stored 0.
uint32_t dword_or_zero(platform::reg_root root, const char* path, const char* name) {
  platform::reg_key key;
  uint32_t value = 0;
  if (open_key(root, path, key) && read_dword(key, name, value)) return value;
  return 0;
}

// A string value that fits in 261 characters (terminator included) and is not empty.
bool pac_configured() {
  platform::reg_key key;
  if (!open_key(platform::reg_root::current_user, kInternetSettings, key)) return false;
  // This first query passes no buffer and only learns type and byte size. More than 522 bytes (261
  // two-byte characters) is refused before anything is allocated.
  uint32_t type = 0, size = 0;
  if (platform::reg_query_value(key, "AutoConfigURL", &type, nullptr, &size) !=
          platform::kErrorSuccess ||
      (type != platform::kRegSz && type != platform::kRegExpandSz) || size > 261 * 2)
    return false;
  std::string text(size, '\0');
  if (platform::reg_query_value(key, "AutoConfigURL", &type, text.data(), &size) !=
      platform::kErrorSuccess)
    return false;
  // Trims to the byte count the second query reported, never past the buffer. An empty string, or
  // one starting with a terminator, means no auto-configuration.
  text.resize(std::min<size_t>(size, text.size()));
  return !text.empty() && text[0] != '\0';
}

}  // namespace

uint32_t evaluate_bad_proxy(CxLogger& log) {
  log.write("proxy", "IsBadProxy read flag");
  bool proxy_on =
      dword_or_zero(platform::reg_root::current_user, kInternetSettings, "ProxyEnable") == 1;
  log.write("proxy", "hkcu enable ie proxy:%d", proxy_on ? 1 : 0);
  if (!proxy_on) {
    proxy_on =
        dword_or_zero(platform::reg_root::local_machine, kInternetSettings, "ProxyEnable") == 1;
    log.write("proxy", "hklm enable ie proxy:%d", proxy_on ? 1 : 0);
  }
  bool pac = false;
  if (!proxy_on) {
    pac = pac_configured();
    log.write("proxy", "use pac proxy:%d", pac ? 1 : 0);
  }
  // The marks are read only when some proxy is in use; with none, the answer is 0 and the product
  // keys are never opened.
  if (!proxy_on && !pac) return 0;

  // kUpdaterKey decides first: a proxytype of 0 gives 1, and any other value or no readable DWORD
  // leaves 0. For example, proxytype 2 gives 0, so kAppbayKey is consulted next.
  uint32_t answer = 0;
  platform::reg_key updater;
  if (open_key(platform::reg_root::local_machine, kUpdaterKey, updater)) {
    uint32_t type = 1;
    if (!read_dword(updater, "proxytype", type))
      answer = 0;
    else if (type == 0)
      answer = 1;
  }
  log.write("proxy", "(RezeRadateTarn) read bad proxy:%d", static_cast<int>(answer));
  if (answer == 0) {
    platform::reg_key appbay;
    if (open_key(platform::reg_root::local_machine, kAppbayKey, appbay)) {
      // badproxy is returned as stored, so any nonzero value (say 3) counts as bad. A missing
      // kAppbayKey leaves 0 and logs nothing.
      if (!read_dword(appbay, "badproxy", answer)) answer = 0;
      log.write("proxy", "(appbay) read bad proxy:%d", static_cast<int>(answer));
    }
  }
  return answer;
}

uint32_t IsBadProxy() {
  // Two threads asking at once may both read the registry; they find the same answer.
  static std::atomic<bool> evaluated{false};
  static std::atomic<uint32_t> answer{0};
  // evaluated is set only after answer is stored, so a caller that sees it true also sees the
  // answer. Registry changes after the first call go unseen.
  if (evaluated.load()) return answer.load();
  answer.store(evaluate_bad_proxy(CxLogger::instance()));
  evaluated.store(true);
  return answer.load();
}

}  // namespace os
