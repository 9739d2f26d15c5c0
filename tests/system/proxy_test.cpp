// The bad-proxy answer from the registry: which keys decide it, and that the lines it writes
// to the diagnostic log name what was read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "support/test_support.h"
#include "system/diag_log.h"
#include "system/proxy.h"

namespace {

using platform::reg_root;

// All three proxy-enable values are read under this key.
constexpr char kInternetSettings[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Every open and create uses the 32-bit registry view, so setting, removing and restoring all
// touch the same place.
constexpr uint32_t kAccess = platform::kKeyAllAccess | platform::kKeyWow64_32Key;

// Sets a value for the test's length and puts back what was there before.
class scoped_value {
 public:
  // The size is asked for first with a null buffer and then read into a string of that size. old_
  // stays empty when the value is absent, and that tells the destructor to delete instead of
  // restore.
  scoped_value(reg_root root, const std::string& key, const std::string& name)
      : root_(root), key_(key), name_(name) {
    platform::reg_key k;
    if (platform::reg_open_key(platform::reg_key::predefined(root_), key_, kAccess, k) ==
        platform::kErrorSuccess) {
      uint32_t size = 0;
      if (platform::reg_query_value(k, name_, &type_, nullptr, &size) == 0) {
        old_.emplace(size, '\0');
        platform::reg_query_value(k, name_, &type_, old_->data(), &size);
      }
    }
  }
  // When the key cannot be opened, nothing is put back.
  ~scoped_value() {
    platform::reg_key k;
    if (platform::reg_open_key(platform::reg_key::predefined(root_), key_, kAccess, k) != 0) return;
    if (old_)
      platform::reg_set_value(k, name_, type_, old_->data(), static_cast<uint32_t>(old_->size()));
    else
      platform::reg_delete_value(k, name_);
  }
  void dword(uint32_t value) { set(platform::kRegDword, &value, sizeof value); }
  // The size counts the terminating NUL, as a string value stores it.
  void text(const std::string& value) {
    set(platform::kRegSz, value.c_str(), static_cast<uint32_t>(value.size() + 1));
  }
  // A failure to open the key is ignored, because then the value is already absent.
  void remove() {
    platform::reg_key k;
    if (platform::reg_open_key(platform::reg_key::predefined(root_), key_, kAccess, k) == 0)
      platform::reg_delete_value(k, name_);
  }

 private:
  // create_key makes any missing key path. A failed ASSERT_EQ returns from set only, so the
  // calling test goes on.
  void set(uint32_t type, const void* data, uint32_t size) {
    platform::reg_key k;
    ASSERT_EQ(platform::reg_create_key(platform::reg_key::predefined(root_), key_, kAccess, k), 0);
    ASSERT_EQ(platform::reg_set_value(k, name_, type, data, size), 0);
  }
  reg_root root_;
  std::string key_, name_;
  uint32_t type_ = 0;
  std::optional<std::string> old_;
};

// Every field is constructed before the body clears it, so each original is saved first. Each is
// restored when the object ends. The five removals mean each case starts with none of the values
// present.
struct proxy_settings {
  scoped_value hkcu_enable{reg_root::current_user, kInternetSettings, "ProxyEnable"};
  scoped_value hklm_enable{reg_root::local_machine, kInternetSettings, "ProxyEnable"};
  scoped_value pac{reg_root::current_user, kInternetSettings, "AutoConfigURL"};
  scoped_value proxytype{reg_root::local_machine, "SOFTWARE\\RezeRadateTarn", "proxytype"};
  scoped_value badproxy{reg_root::local_machine, "SOFTWARE\\TarnSafe\\appbay", "badproxy"};
  proxy_settings() {
    hkcu_enable.remove();
    hklm_enable.remove();
    pac.remove();
    proxytype.remove();
    badproxy.remove();
  }
};

struct evaluation {
  uint32_t answer;
  std::string log;
};

// Level 1 makes evaluate_bad_proxy write its "[proxy]" lines. DebugCapture collects them for the
// duration of the call, and joined() gives them as one string ending each line with "\r\n".
evaluation evaluate() {
  os::diag_log_config config;
  config.level = 1;
  os::CxLogger log(config);
  setlet_test::DebugCapture capture;
  const uint32_t answer = os::evaluate_bad_proxy(log);
  return {answer, capture.joined()};
}

TEST(Proxy, NoProxyConfiguredReadsNoTarnKey) {
  proxy_settings settings;
  // With no enable value and no auto-configuration address, the log stops after the three checks,
  // so proxytype is never read and the answer is 0.
  settings.proxytype.dword(0);  // would mark the proxy bad if it were read
  const evaluation e = evaluate();
  EXPECT_EQ(e.answer, 0u);
  EXPECT_EQ(e.log,
            "[proxy] IsBadProxy read flag\r\n[proxy] hkcu enable ie proxy:0\r\n"
            "[proxy] hklm enable ie proxy:0\r\n[proxy] use pac proxy:0\r\n");
}

// Each row is a name, the three ways a proxy is switched on, the optional proxytype and badproxy
// values, and the expected answer. Tracing the rows: proxytype 0 gives 1 without reading badproxy;
// with no proxytype, badproxy 5 gives 5; proxytype 2 with no badproxy gives 0.
TEST(Proxy, TarnKeysDecideOnceAProxyIsOn) {
  struct Case {
    const char* name;
    bool hkcu, hklm, pac;
    std::optional<uint32_t> proxytype, badproxy;
    uint32_t answer;
  } cases[] = {
      {"proxytype 0 marks bad, badproxy unread", true, false, false, 0u, 9u, 1},
      {"no proxytype, badproxy 5", true, false, false, {}, 5u, 5},
      {"proxytype 2, no badproxy", true, false, false, 2u, {}, 0},
      {"machine-wide proxy", false, true, false, 0u, {}, 1},
      {"auto-configuration", false, false, true, {}, 3u, 3},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so each case's values are restored before the next case sets its own.
    proxy_settings settings;
    if (c.hkcu) settings.hkcu_enable.dword(1);
    if (c.hklm) settings.hklm_enable.dword(1);
    if (c.pac) settings.pac.text("http://pac.invalid/proxy.pac");
    if (c.proxytype) settings.proxytype.dword(*c.proxytype);
    if (c.badproxy) settings.badproxy.dword(*c.badproxy);
    const evaluation e = evaluate();
    EXPECT_EQ(e.answer, c.answer) << c.name << "\n" << e.log;
    // "(appbay)" appears in the log only when badproxy was read. It is expected in every case
    // except one that has proxytype present and equal to 0.
    const bool appbay_read = e.log.find("(appbay)") != std::string::npos;
    EXPECT_EQ(appbay_read, !(c.proxytype && *c.proxytype == 0)) << c.name << "\n" << e.log;
  }
}

// A string where a DWORD is expected reads as 0. Text "1" leaves the proxy off, and text "7" in
// badproxy logs as read bad proxy:0.
TEST(Proxy, AValueOfAnotherTypeIsUnreadable) {
  proxy_settings settings;
  settings.hkcu_enable.text("1");
  EXPECT_EQ(evaluate().answer, 0u);
  settings.hkcu_enable.dword(1);
  settings.badproxy.text("7");
  const evaluation e = evaluate();
  EXPECT_EQ(e.answer, 0u);
  EXPECT_NE(e.log.find("[proxy] (appbay) read bad proxy:0"), std::string::npos) << e.log;
}

// IsBadProxy keeps its first answer, so a registry change made afterwards leaves it unchanged. The
// other tests call evaluate_bad_proxy to get a fresh answer.
TEST(Proxy, TheAnswerIsRememberedForTheProcess) {
  proxy_settings settings;
  const uint32_t first = os::IsBadProxy();
  settings.hkcu_enable.dword(1);
  settings.proxytype.dword(0);
  EXPECT_EQ(os::IsBadProxy(), first);
}

}  // namespace
