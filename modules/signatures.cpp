#include "modules/signatures.h"

namespace os {

// Until the verifiers are in, nothing counts as signed.
file_verdict verify_file(const std::u16string&) {
  return {};
}

bool maker_signed(const std::u16string&) {
  return false;
}

bool launch_trusted(const std::u16string&) {
  return false;
}

bool publisher_signed(const std::u16string&) {
  return false;
}

}  // namespace os
