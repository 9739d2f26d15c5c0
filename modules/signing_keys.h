// The RSA public keys the maker's own signature formats are checked with, one per role.
//
// The built-in keys are the maker's current ones. The environment variable
// SETLET_SIGNING_KEYS, when set, names a PEM file whose first four public keys replace them,
// in the order of key_role: the trailer-block key (4096 bits), the certificate-entry key of
// scheme 1, the certificate-entry key of schemes 2 and 3, and the resource-signature key
// (1024 bits). A file that cannot be read or holds fewer than four RSA keys leaves no key in
// force at all, so that a broken setting never falls back to keys it meant to replace.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/crypto.h"

namespace os {

enum class key_role : size_t { trailer = 0, entry_scheme1, entry_schemes23, resource };
inline constexpr size_t kKeyRoles = 4;

class signing_keys {
 public:
  // The key of a role; null when none is in force.
  const platform::rsa_public_key* get(key_role role) const {
    const std::optional<platform::rsa_public_key>& key = keys_[static_cast<size_t>(role)];
    return key ? &*key : nullptr;
  }

  // Reads the first four public keys of a PEM text; false (and no keys) otherwise.
  bool parse(std::string_view pem);

 private:
  std::array<std::optional<platform::rsa_public_key>, kKeyRoles> keys_;
};

// The keys in force now (see above). The file named by the setting is read on every call,
// so a test or a key rotation takes effect at once.
std::shared_ptr<const signing_keys> current_signing_keys();

// The built-in keys as PEM text, in role order.
std::string_view builtin_signing_keys_pem();

}  // namespace os
