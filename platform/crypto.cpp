// What both cryptography backends share: one-shot digests over the incremental ones.
#include "platform/crypto.h"

namespace platform {

std::optional<std::vector<uint8_t>> digest_of(digest_algorithm algorithm,
                                              std::span<const uint8_t> bytes) {
  digest d(algorithm);
  d.update(bytes);
  return d.finish();
}

}  // namespace platform
