// The cryptography the signature checks and the digest methods need: message digests, RSA
// public keys with PKCS #1 v1.5 signature verification, and the Authenticode check of a
// signed file. Each backend uses the facilities of its system (OpenSSL here on Linux,
// CNG, crypt32 and wintrust on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class digest_algorithm { md5, sha1, sha256 };

// The length in bytes of a digest of that algorithm.
size_t digest_size(digest_algorithm algorithm);

// An incremental digest: feed the data in pieces, then finish once.
class digest {
 public:
  explicit digest(digest_algorithm algorithm);
  ~digest();
  digest(const digest&) = delete;
  digest& operator=(const digest&) = delete;

  // False when the system could not start the digest; update and finish then fail too.
  bool ok() const { return state_ != nullptr; }
  bool update(const void* data, size_t size);
  bool update(std::span<const uint8_t> bytes) { return update(bytes.data(), bytes.size()); }
  // The digest of everything fed; nothing after a failure. The object is spent afterwards.
  std::optional<std::vector<uint8_t>> finish();

  struct state;

 private:
  digest_algorithm algorithm_;
  std::unique_ptr<state> state_;
};

// The digest of one piece of data.
std::optional<std::vector<uint8_t>> digest_of(digest_algorithm algorithm,
                                              std::span<const uint8_t> bytes);

// An RSA public key. Copies share the key.
class rsa_public_key {
 public:
  // The key of a DER SubjectPublicKeyInfo; nothing when it is malformed or no RSA key.
  static std::optional<rsa_public_key> from_der(std::span<const uint8_t> der);

  // The modulus length in bits and in bytes (the length of every signature it made).
  size_t bits() const;
  size_t size() const { return (bits() + 7) / 8; }

  // Whether `signature` is as long as the modulus and the key's public operation turns it
  // into a PKCS #1 v1.5 block of type 1 that carries exactly `data`:
  //   00 01, at least eight FF bytes, 00, data.
  // `data` is whatever the signer put there: a DigestInfo or a bare digest.
  bool verify_pkcs1(std::span<const uint8_t> data, std::span<const uint8_t> signature) const;

  struct state;

 private:
  friend std::vector<rsa_public_key> read_rsa_public_keys(std::string_view pem, size_t limit);
  explicit rsa_public_key(std::shared_ptr<const state> state) : state_(std::move(state)) {}
  std::shared_ptr<const state> state_;
};

// The RSA keys of the PEM "PUBLIC KEY" (SubjectPublicKeyInfo) and "RSA PUBLIC KEY" (PKCS #1)
// blocks of a text, in order, at most `limit` of them. Text outside the blocks, blocks of
// other labels and blocks that do not decode are passed over; reading stops at an unfinished
// block and at the first public key of another type.
std::vector<rsa_public_key> read_rsa_public_keys(std::string_view pem, size_t limit);

// The Authenticode check of a file by its Windows-form path (on Linux a PE image; on Windows
// any file the system's Authenticode provider reads, such as a cabinet too):
// the simple display name of its signer, in UTF-8, when the embedded signature verifies, the
// file is unchanged since signing and the signer's certificate chains to a trusted root for
// code signing; an expired certificate is tolerated. Nothing otherwise.
// On Linux the trusted roots are the system's plus the PEM certificates of the file named by
// SETLET_TRUSTED_CA; on Windows they are the system's trust store's.
std::optional<std::string> authenticode_signer(const std::u16string& path);

}  // namespace platform
