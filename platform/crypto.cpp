// What both cryptography backends share: digest sizes, one-shot digests over the incremental
// ones.
#include "platform/crypto.h"

namespace platform {

size_t digest_size(digest_algorithm algorithm) {
  switch (algorithm) {
    case digest_algorithm::md5:
      return 16;
    case digest_algorithm::sha1:
      return 20;
    case digest_algorithm::sha256:
      return 32;
  }
  return 0;
}

std::optional<std::vector<uint8_t>> digest_of(digest_algorithm algorithm,
                                              std::span<const uint8_t> bytes) {
  digest d(algorithm);
  d.update(bytes);
  return d.finish();
}

}  // namespace platform
