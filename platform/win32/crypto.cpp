// Digests and RSA public keys with the system's own facilities: CNG (bcrypt) for hashing and
// signature verification, crypt32 for decoding PEM and DER key texts.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the others build on its types.
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/crypto.h"

namespace platform {
namespace {

// At least this many FF bytes pad a PKCS #1 v1.5 block of type 1.
constexpr size_t kMinPaddingFF = 8;
// Bytes of a PKCS #1 v1.5 block of type 1 besides the data and the FF bytes: 00 01 ... 00.
constexpr size_t kBlockOverhead = 3;

// An algorithm provider opened once and kept for the process (null when the system has none).
BCRYPT_ALG_HANDLE open_provider(const wchar_t* name) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) return nullptr;
  return handle;
}

BCRYPT_ALG_HANDLE provider_of(digest_algorithm algorithm) {
  static BCRYPT_ALG_HANDLE const md5 = open_provider(BCRYPT_MD5_ALGORITHM);
  static BCRYPT_ALG_HANDLE const sha1 = open_provider(BCRYPT_SHA1_ALGORITHM);
  static BCRYPT_ALG_HANDLE const sha256 = open_provider(BCRYPT_SHA256_ALGORITHM);
  switch (algorithm) {
    case digest_algorithm::md5:
      return md5;
    case digest_algorithm::sha1:
      return sha1;
    case digest_algorithm::sha256:
      return sha256;
  }
  return nullptr;
}

BCRYPT_ALG_HANDLE rsa_provider() {
  static BCRYPT_ALG_HANDLE const rsa = open_provider(BCRYPT_RSA_ALGORITHM);
  return rsa;
}

template <class T>
struct local_free {
  void operator()(T* p) const { LocalFree(p); }
};

// A structure crypt32 decoded into memory of its own, and that memory's size.
template <class T>
std::unique_ptr<T, local_free<T>> decode(const char* type, const BYTE* der, DWORD size,
                                         DWORD& out_size) {
  void* out = nullptr;
  out_size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, type, der, size, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &out, &out_size))
    return nullptr;
  return std::unique_ptr<T, local_free<T>>(static_cast<T*>(out));
}

// Big numbers for the RSA public operation: little-endian 32-bit limbs.
using limbs = std::vector<uint32_t>;

limbs limbs_of(std::span<const uint8_t> big_endian, size_t count) {
  limbs out(count, 0);
  for (size_t i = 0; i < big_endian.size(); ++i) {
    const size_t bit = 8 * (big_endian.size() - 1 - i);
    out[bit / 32] |= uint32_t{big_endian[i]} << (bit % 32);
  }
  return out;
}

std::vector<uint8_t> big_endian_of(const limbs& value, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) {
    const size_t bit = 8 * (size - 1 - i);
    out[i] = static_cast<uint8_t>(value[bit / 32] >> (bit % 32));
  }
  return out;
}

// a >= b, for numbers of the same limb count.
bool at_least(const limbs& a, const limbs& b) {
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

void subtract(limbs& a, const limbs& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint64_t d = uint64_t{a[i]} - b[i] - borrow;
    a[i] = static_cast<uint32_t>(d);
    borrow = (d >> 32) & 1;
  }
}

// Montgomery multiplication a * b / 2^(32 * n.size()) mod n (n odd, a and b below n), with
// n_inverse = -1 / n[0] mod 2^32.
limbs montgomery_multiply(const limbs& a, const limbs& b, const limbs& n, uint32_t n_inverse) {
  const size_t s = n.size();
  limbs t(s + 2, 0);
  for (size_t i = 0; i < s; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < s; ++j) {
      const uint64_t sum = uint64_t{t[j]} + uint64_t{a[j]} * b[i] + carry;
      t[j] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
    uint64_t sum = uint64_t{t[s]} + carry;
    t[s] = static_cast<uint32_t>(sum);
    t[s + 1] = static_cast<uint32_t>(sum >> 32);
    const uint32_t m = t[0] * n_inverse;
    carry = (uint64_t{t[0]} + uint64_t{m} * n[0]) >> 32;
    for (size_t j = 1; j < s; ++j) {
      sum = uint64_t{t[j]} + uint64_t{m} * n[j] + carry;
      t[j - 1] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
    sum = uint64_t{t[s]} + carry;
    t[s - 1] = static_cast<uint32_t>(sum);
    t[s] = t[s + 1] + static_cast<uint32_t>(sum >> 32);
  }
  limbs result(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(s));
  if (t[s] != 0 || at_least(result, n)) subtract(result, n);
  return result;
}

// signature ^ exponent mod modulus, as many bytes as the modulus; nothing when the modulus is
// even or the signature not below it.
std::optional<std::vector<uint8_t>> rsa_public_operation(const std::vector<uint8_t>& modulus,
                                                         uint32_t exponent,
                                                         std::span<const uint8_t> signature) {
  assert(signature.size() == modulus.size());
  const size_t count = (modulus.size() + 3) / 4;
  const limbs n = limbs_of(modulus, count);
  const limbs x = limbs_of(signature, count);
  if (exponent == 0 || (n[0] & 1) == 0 || at_least(x, n)) return std::nullopt;
  uint32_t inverse = n[0];  // correct to 3 bits; each step doubles that
  for (int i = 0; i < 4; ++i) inverse *= 2 - n[0] * inverse;
  const uint32_t n_inverse = 0u - inverse;
  // 2^(64 * count) mod n, by doubling 1.
  limbs r2(count, 0);
  r2[0] = 1;
  for (size_t i = 0; i < 64 * count; ++i) {
    uint32_t carry = 0;
    for (uint32_t& limb : r2) {
      const uint32_t next = limb >> 31;
      limb = (limb << 1) | carry;
      carry = next;
    }
    if (carry || at_least(r2, n)) subtract(r2, n);
  }
  const limbs base = montgomery_multiply(x, r2, n, n_inverse);
  limbs acc = base;
  int top = 31;
  while (!(exponent >> top & 1)) --top;
  for (int bit = top - 1; bit >= 0; --bit) {
    acc = montgomery_multiply(acc, acc, n, n_inverse);
    if (exponent >> bit & 1) acc = montgomery_multiply(acc, base, n, n_inverse);
  }
  limbs one(count, 0);
  one[0] = 1;
  return big_endian_of(montgomery_multiply(acc, one, n, n_inverse), modulus.size());
}

// Whether a recovered block is 00 01, at least eight FF bytes, 00 and exactly `data`.
bool block_carries(const std::vector<uint8_t>& block, std::span<const uint8_t> data) {
  if (block.size() < 2 || block[0] != 0x00 || block[1] != 0x01) return false;
  size_t at = 2;
  while (at < block.size() && block[at] == 0xFF) ++at;
  if (at - 2 < kMinPaddingFF || at >= block.size() || block[at] != 0x00) return false;
  return std::equal(block.begin() + static_cast<std::ptrdiff_t>(at) + 1, block.end(), data.begin(),
                    data.end());
}

// The bytes of a Base64 text (line breaks allowed); nothing when it does not decode.
std::vector<uint8_t> base64_decode(std::string_view text) {
  DWORD size = 0;
  if (text.size() != static_cast<DWORD>(text.size()) ||
      !CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            nullptr, &size, nullptr, nullptr))
    return {};
  std::vector<uint8_t> out(size);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            out.data(), &size, nullptr, nullptr))
    return {};
  out.resize(size);
  return out;
}

}  // namespace

struct digest::state {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~state() {
    if (hash) BCryptDestroyHash(hash);
  }
};

struct rsa_public_key::state {
  BCRYPT_KEY_HANDLE key = nullptr;
  size_t bits = 0;
  std::vector<uint8_t> modulus;  // big-endian, (bits + 7) / 8 bytes
  uint32_t exponent = 0;
  ~state() {
    if (key) BCryptDestroyKey(key);
  }
};

namespace {

// crypt32 decodes a PKCS #1 RSAPublicKey into the legacy key blob (modulus little-endian);
// CNG takes the key as a BCRYPT_RSAKEY_BLOB (exponent and modulus big-endian).
std::shared_ptr<rsa_public_key::state> import_rsa_public_key(const BYTE* der, DWORD size) {
  const BCRYPT_ALG_HANDLE provider = rsa_provider();
  DWORD legacy_size = 0;
  const auto legacy = decode<BYTE>(RSA_CSP_PUBLICKEYBLOB, der, size, legacy_size);
  constexpr size_t kLegacyHeader = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  if (!provider || !legacy || legacy_size < kLegacyHeader) return nullptr;
  RSAPUBKEY header;
  std::memcpy(&header, legacy.get() + sizeof(BLOBHEADER), sizeof header);
  const size_t modulus_size = (header.bitlen + 7) / 8;
  if (header.bitlen == 0 || header.pubexp == 0 || legacy_size - kLegacyHeader < modulus_size)
    return nullptr;
  const BYTE* modulus = legacy.get() + kLegacyHeader;

  std::vector<uint8_t> exponent;
  for (DWORD e = header.pubexp; e; e >>= 8) exponent.insert(exponent.begin(), e & 0xFF);
  std::vector<uint8_t> blob(sizeof(BCRYPT_RSAKEY_BLOB));
  BCRYPT_RSAKEY_BLOB fields = {};
  fields.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  fields.BitLength = header.bitlen;
  fields.cbPublicExp = static_cast<ULONG>(exponent.size());
  fields.cbModulus = static_cast<ULONG>(modulus_size);
  std::memcpy(blob.data(), &fields, sizeof fields);
  blob.insert(blob.end(), exponent.begin(), exponent.end());
  blob.insert(blob.end(), std::reverse_iterator(modulus + modulus_size),
              std::reverse_iterator(modulus));

  auto key = std::make_shared<rsa_public_key::state>();
  key->bits = header.bitlen;
  key->exponent = header.pubexp;
  key->modulus.assign(blob.end() - static_cast<std::ptrdiff_t>(modulus_size), blob.end());
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(provider, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key->key,
                                          blob.data(), static_cast<ULONG>(blob.size()), 0)))
    return nullptr;
  return key;
}

// The outcome of reading one SubjectPublicKeyInfo.
enum class key_text { rsa, other_key, malformed };

// The RSA key of a SubjectPublicKeyInfo: `outcome` tells a key of another type from a text
// that does not decode.
std::shared_ptr<rsa_public_key::state> import_public_key_info(std::span<const uint8_t> der,
                                                              key_text& outcome) {
  outcome = key_text::malformed;
  if (der.empty() || der.size() != static_cast<DWORD>(der.size())) return nullptr;
  DWORD info_size = 0;
  const auto info = decode<CERT_PUBLIC_KEY_INFO>(X509_PUBLIC_KEY_INFO, der.data(),
                                                 static_cast<DWORD>(der.size()), info_size);
  if (!info || !info->Algorithm.pszObjId) return nullptr;
  if (std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
    outcome = key_text::other_key;
    return nullptr;
  }
  std::shared_ptr<rsa_public_key::state> key =
      import_rsa_public_key(info->PublicKey.pbData, info->PublicKey.cbData);
  if (key) outcome = key_text::rsa;
  return key;
}

}  // namespace

digest::digest(digest_algorithm algorithm) : algorithm_(algorithm) {
  const BCRYPT_ALG_HANDLE provider = provider_of(algorithm);
  auto s = std::make_unique<state>();
  if (provider && BCRYPT_SUCCESS(BCryptCreateHash(provider, &s->hash, nullptr, 0, nullptr, 0, 0)))
    state_ = std::move(s);
}

digest::~digest() = default;

bool digest::update(const void* data, size_t size) {
  if (!state_) return false;
  // BCryptHashData takes at most a ULONG at a time.
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(p), piece, 0))) {
      state_.reset();
      return false;
    }
    p += piece;
    size -= piece;
  }
  return true;
}

std::optional<std::vector<uint8_t>> digest::finish() {
  if (!state_) return std::nullopt;
  std::vector<uint8_t> out(digest_size(algorithm_));
  const bool done =
      BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0));
  state_.reset();
  if (!done) return std::nullopt;
  return out;
}

std::optional<rsa_public_key> rsa_public_key::from_der(std::span<const uint8_t> der) {
  key_text outcome;
  std::shared_ptr<state> key = import_public_key_info(der, outcome);
  if (!key) return std::nullopt;
  return rsa_public_key(std::move(key));
}

size_t rsa_public_key::bits() const {
  return state_ ? state_->bits : 0;
}

// Without a hash algorithm named in the padding information, CNG checks the block against the
// bare data: 00 01 FF.. 00 data, padded to the modulus length. Some implementations of CNG
// (Wine's among them) accept only blocks that name a hash algorithm; when CNG refuses, the
// block is recovered with the public operation and checked here, by the same rule.
bool rsa_public_key::verify_pkcs1(std::span<const uint8_t> data,
                                  std::span<const uint8_t> signature) const {
  if (!state_ || signature.empty() || signature.size() != size()) return false;
  if (data.size() + kBlockOverhead + kMinPaddingFF > signature.size()) return false;
  BCRYPT_PKCS1_PADDING_INFO padding = {nullptr};
  if (BCRYPT_SUCCESS(BCryptVerifySignature(state_->key, &padding, const_cast<PUCHAR>(data.data()),
                                           static_cast<ULONG>(data.size()),
                                           const_cast<PUCHAR>(signature.data()),
                                           static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1)))
    return true;
  const std::optional<std::vector<uint8_t>> block =
      rsa_public_operation(state_->modulus, state_->exponent, signature);
  return block && block_carries(*block, data);
}

// PEM blocks: "-----BEGIN <label>-----", Base64 lines, "-----END <label>-----". Keys come
// from "PUBLIC KEY" (SubjectPublicKeyInfo) and "RSA PUBLIC KEY" (PKCS #1) blocks.
std::vector<rsa_public_key> read_rsa_public_keys(std::string_view pem, size_t limit) {
  static constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
  std::vector<rsa_public_key> out;
  size_t at = 0;
  while (out.size() < limit) {
    const size_t begin = pem.find(kBegin, at);
    if (begin == std::string_view::npos) break;
    const size_t label_at = begin + kBegin.size();
    const size_t label_end = pem.find(kDashes, label_at);
    if (label_end == std::string_view::npos) break;
    const std::string_view label = pem.substr(label_at, label_end - label_at);
    if (label.find('\n') != std::string_view::npos) {
      at = label_at;  // no label on that line: not a block
      continue;
    }
    const size_t body_at = label_end + kDashes.size();
    const std::string end_line = std::string(kEnd) + std::string(label) + std::string(kDashes);
    const size_t body_end = pem.find(end_line, body_at);
    if (body_end == std::string_view::npos) break;
    at = body_end + end_line.size();
    const bool info = label == "PUBLIC KEY", pkcs1 = label == "RSA PUBLIC KEY";
    if (!info && !pkcs1) continue;
    const std::vector<uint8_t> der = base64_decode(pem.substr(body_at, body_end - body_at));
    if (der.empty()) continue;  // a block that does not decode is passed over
    key_text outcome = key_text::malformed;
    std::shared_ptr<rsa_public_key::state> key =
        info ? import_public_key_info(der, outcome)
             : import_rsa_public_key(der.data(), static_cast<DWORD>(der.size()));
    if (outcome == key_text::other_key) break;
    if (key) out.push_back(rsa_public_key(std::move(key)));
  }
  return out;
}

}  // namespace platform
