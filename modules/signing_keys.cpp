/*
 * Supplies the RSA public keys that signatures are checked with, parsed either from the PEM text
 * built in here or from a file named by an environment setting. current_signing_keys chooses the
 * source on every call. A process-wide cache, guarded by one mutex, keeps the parsed keys so that
 * unchanged input is not parsed again. signing_keys::parse fills every role or none.
 */
#include "modules/signing_keys.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace os {
namespace {

// Public halves only; the private halves are the maker's and never leave its signing host.
constexpr std::string_view kBuiltinKeys = R"(-----BEGIN PUBLIC KEY-----
MIICIjANBgkqhkiG9w0BAQEFAAOCAg8AMIICCgKCAgEAugYeWWEy+3rI5W8rCRwm
BhixJDlfeqTnI081kq66ZxpY+i14fL5vuH5B8a98+27mXPNj9/l/BcAEyJybIbtG
gaCfi24GqcxueRO95PcTQfA/PdSGIV2xl1zVeInPH+YK+JjhxpNb5H+R3RmkRS06
X3Augau0cfrxtNE8m9gzvUxBwM8+6+NuZIHuMwO9j2ExTrViuoh0+qZUoOqn4/om
RJ//vOXOUXZJ7Gjz1oSvpDesHvT8loc648oIv7+qkwNIz1Sl/BxaS1n/l6IyNFO0
17qYTuxx3KbhjjrLQUy/M1aqrYM8vP+D/wLt/6w0rIuK76Kwz/IlLQ0ndDCkWKY+
SFDn1+4pyHjW3/rQXl0Fo05gghDKwqedd0ONeZD4B/hvsTcZF6LA5z1piUNJL+Io
XEljk+wTQqNcLajaEOTe7qEzRkN18RkkJsOjUQdo9ReS1vd9ho4f5x7boULh54rE
TPVTDXoArG9+Lk2m9ikM8F0l4bc0gRBsI4+2py51o4p+0KvcHZqXtAsHfgdhP6fl
warRZZ/fLIgBzlce/ggSV+il5JL/Kg4qG6PDEGyzOJQCwBT7tCdknUrlZdteEiii
TZGqIlb8+jjCU10jz0B/SLIQSKAiAWr/K7/cJML8wku+DbyQik9Wpe4RJ18py6PK
bQnFGM8RnhdXccQFmyD8RMUCAwEAAQ==
-----END PUBLIC KEY-----
-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAt6IasPZF9gMKXc1MoYQz
WBqFj6+RuiyznXiBp37cnYAzRTRDGrAU6R8PEfn3ttXeUyDFa1W/C/9/enqsDwiL
9IC2npVer5VZACI1tEK9AM3gdW78+zE9gjE/llNA1UlzPNUv5hWW2Uy53CsDwEbA
tWTWqtokHLC0rX0tuntcI7wpDYA8sWzIafwG4mmTUhLVnNmH/3dp9WbzcXgSrOxx
+L+uj3f9NeS7ZIt5fCwTcosWw+XqXxKQ1P4IfRgqDkJjPDbhVX0uybJtk0bZUben
aoCnND2WeAGgyIP4a0dNOJyJqkeMxe/8TGtwY5Fna/8CR0FgW7nUlZcutt2aKgda
RwIDAQAB
-----END PUBLIC KEY-----
-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAqxUv6lGkEGZRPYvjUcL0
ddjIovIQApIDljgBBWyiqkymOr2UtwFv6eU8Yr7VzpoyaSZVp9tsRu+cyTFHu95Z
Ka3jA3ezWA4AVUIyn6fuZY8t/yvWCPDM9ThM3vD1pdDnuzvnLphR7hQbQOXClFU6
XAukGEneAC2u28jA7i7SA2NCKs+X/zH9AjAXPoplmZXywxHV4Yf42qpDjay/YUlv
3LvJiEEiiTj2o9gLDXKGfDZk8kfW1/f0DlqbaBbB10W8PSh+U5KMBEpfW23lFYZ8
4a6s3WyYdjvE/VJwYGo9Nv4XuAcSxZ+CZKRoJ1yoOeP/xbtUoh1+wErCQO10kxrH
VwIDAQAB
-----END PUBLIC KEY-----
-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCeByj98SY/eV0g3gy9gmkIfNdA
QO+8cCYHRO+p2PomjaFXWcA/ZTq/xx31QJyj6mSJTI0yiEJnSMpMzKD6bGNTRv4Z
SaKoaqcA/SE8F9C6dHP+GmHv8yTE7CXrSoVse2IrAgOhqwgy9WTArEOMbYc0R5Is
jTyMqqlSjRqQwPshcQIDAQAB
-----END PUBLIC KEY-----
)";

// An unset or empty value selects the built-in keys; any other value is taken as a file path.
constexpr const char* kKeysSetting = "SETLET_SIGNING_KEYS";

// Shared by every call: builtin is parsed once and kept, while from_file is rebuilt whenever the
// file's text differs from file_text.
struct key_cache {
  std::mutex lock;
  std::shared_ptr<const signing_keys> builtin;
  std::string file_text;  // the replacing file's text the cached keys were read from
  std::shared_ptr<const signing_keys> from_file;
};

// A function-local static, so the cache is built on first use and its initialisation is
// thread-safe by C++11 rules.
key_cache& cache() {
  static key_cache instance;
  return instance;
}

std::shared_ptr<const signing_keys> keys_from(std::string_view pem) {
  auto keys = std::make_shared<signing_keys>();
  keys->parse(pem);  // on failure the object holds no key
  return keys;
}

}  // namespace

bool signing_keys::parse(std::string_view pem) {
  // Cleared first, so that a failed parse never leaves keys from an earlier parse in force.
  keys_ = {};
  std::vector<platform::rsa_public_key> read = platform::read_rsa_public_keys(pem, kKeyRoles);
  // A partial read counts as failure, so get returns either a key for every role or null for every
  // role.
  if (read.size() != kKeyRoles) return false;
  for (size_t i = 0; i < kKeyRoles; ++i) keys_[i] = std::move(read[i]);
  return true;
}

std::string_view builtin_signing_keys_pem() {
  return kBuiltinKeys;
}

std::shared_ptr<const signing_keys> current_signing_keys() {
  key_cache& c = cache();
  const char* setting = std::getenv(kKeysSetting);
  if (!setting || !*setting) {
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.builtin) c.builtin = keys_from(kBuiltinKeys);
    return c.builtin;
  }
  std::ifstream in(setting, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // A file that cannot be opened yields empty text, which parses to no keys rather than falling
  // back to the built-in set.
  const std::string pem = in ? text.str() : std::string();
  // The file is read before the lock is taken, so the lock covers only the comparison and the
  // cache update.
  std::lock_guard<std::mutex> guard(c.lock);
  // Comparing texts means an unchanged file returns the same shared object, and a caller holding
  // an older pointer keeps those keys alive after a replacement.
  if (!c.from_file || c.file_text != pem) {
    c.file_text = pem;
    c.from_file = keys_from(pem);
  }
  return c.from_file;
}

}  // namespace os
