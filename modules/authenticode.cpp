// The Authenticode publisher check: the platform verifies the file's Authenticode signature
// and names its signer; the signer must be one of the maker's publishers.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/signatures.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace os {
namespace {

constexpr const char* kPublishersSetting = "SETLET_PUBLISHERS";

// The maker's publisher names, as its code-signing certificates give them.
constexpr const char* kBuiltinPublishers[] = {
    "Tarn Software Co., Ltd.",          "Tarn Technology Co., Ltd.",
    "Tarn Security Technology Ltd.",    "Tarn Network Technology Co., Ltd.",
    "Tarn Information Technology Ltd.", "Tarn Internet Services Co., Ltd.",
};

std::vector<std::string> publisher_names() {
  const char* setting = std::getenv(kPublishersSetting);
  if (!setting) return {std::begin(kBuiltinPublishers), std::end(kBuiltinPublishers)};
  std::vector<std::string> out;
  std::string_view rest = setting;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    const std::string_view name = platform::trim(rest.substr(0, semicolon));
    if (!name.empty()) out.emplace_back(name);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  }
  return out;
}

bool is_publisher(const std::string& name) {
  if (name.empty()) return false;
  const std::vector<std::string> names = publisher_names();
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& p) { return platform::iequals(name, p); });
}

}  // namespace

bool publisher_signed(const std::u16string& path) {
  const std::optional<std::string> signer = platform::authenticode_signer(path);
  return signer && is_publisher(*signer);
}

}  // namespace os
