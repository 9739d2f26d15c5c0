// Digests and RSA public keys with OpenSSL (loaded on first use, see openssl_library.h).
#include "platform/crypto.h"

#include <algorithm>

#include "platform/linux/openssl_library.h"

namespace platform {
namespace {

// At least this many FF bytes pad a PKCS #1 v1.5 block of type 1.
constexpr size_t kMinPaddingFF = 8;

// Null for a value outside the three named algorithms.
const EVP_MD* md_of(const openssl::functions& ssl, digest_algorithm algorithm) {
  switch (algorithm) {
    case digest_algorithm::md5:
      return ssl.EVP_md5();
    case digest_algorithm::sha1:
      return ssl.EVP_sha1();
    case digest_algorithm::sha256:
      return ssl.EVP_sha256();
  }
  return nullptr;
}

}  // namespace

struct digest::state {
  openssl::owned<EVP_MD_CTX, &openssl::functions::EVP_MD_CTX_free> context;
};

struct rsa_public_key::state {
  openssl::owned<EVP_PKEY, &openssl::functions::EVP_PKEY_free> key;
};

// Without OpenSSL, or when the context cannot be made or started, `state_` stays empty and every
// later update and finish fails.
digest::digest(digest_algorithm algorithm) : algorithm_(algorithm) {
  const openssl::functions* ssl = openssl::api();
  if (!ssl) return;
  auto s = std::make_unique<state>();
  s->context.reset(ssl->EVP_MD_CTX_new());
  if (s->context && ssl->EVP_DigestInit_ex(s->context.get(), md_of(*ssl, algorithm), nullptr) == 1)
    state_ = std::move(s);
}

digest::~digest() = default;

// Zero bytes succeed without calling OpenSSL; a failed update drops the state, so one bad step
// makes `finish` return nothing rather than a digest of partial data.
bool digest::update(const void* data, size_t size) {
  if (!state_) return false;
  if (size == 0 || openssl::api()->EVP_DigestUpdate(state_->context.get(), data, size) == 1)
    return true;
  state_.reset();
  return false;
}

// The state is consumed either way, so a second call returns nothing; a size other than
// `digest_size` for the algorithm is refused as well.
std::optional<std::vector<uint8_t>> digest::finish() {
  if (!state_) return std::nullopt;
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  const bool done =
      openssl::api()->EVP_DigestFinal_ex(state_->context.get(), out.data(), &size) == 1;
  state_.reset();
  if (!done || size != digest_size(algorithm_)) return std::nullopt;
  out.resize(size);
  return out;
}

// The state is shared, so copies of the key refer to one OpenSSL key; the error queue is cleared
// so that a failed parse leaves nothing behind for later OpenSSL calls.
std::optional<rsa_public_key> rsa_public_key::from_der(std::span<const uint8_t> der) {
  const openssl::functions* ssl = openssl::api();
  if (!ssl) return std::nullopt;
  auto s = std::make_shared<state>();
  const unsigned char* p = der.data();
  s->key.reset(ssl->d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  ssl->ERR_clear_error();
  if (!s->key || ssl->EVP_PKEY_get_base_id(s->key.get()) != EVP_PKEY_RSA) return std::nullopt;
  return rsa_public_key(std::move(s));
}

// 0 for a key without state.
size_t rsa_public_key::bits() const {
  return state_ ? static_cast<size_t>(openssl::api()->EVP_PKEY_get_bits(state_->key.get())) : 0;
}

// The raw public operation turns the signature into the padded block, which is then checked
// byte by byte, so that the block's form is exactly the one stated in the header.
bool rsa_public_key::verify_pkcs1(std::span<const uint8_t> data,
                                  std::span<const uint8_t> signature) const {
  EVP_PKEY* key = state_ ? state_->key.get() : nullptr;
  if (!key) return false;
  const openssl::functions& ssl = *openssl::api();
  // The signature must be exactly as long as the modulus, e.g. 256 bytes for a 2048-bit key, so
  // that the recovered block has that length too.
  if (signature.empty() || ssl.EVP_PKEY_get_size(key) != static_cast<int>(signature.size()))
    return false;
  openssl::owned<EVP_PKEY_CTX, &openssl::functions::EVP_PKEY_CTX_free> ctx(
      ssl.EVP_PKEY_CTX_new(key, nullptr));
  std::vector<uint8_t> block(signature.size());
  size_t size = block.size();
  const bool recovered = ctx && ssl.EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
                         ssl.EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
                         ssl.EVP_PKEY_verify_recover(ctx.get(), block.data(), &size,
                                                     signature.data(), signature.size()) == 1 &&
                         size == block.size();
  ssl.ERR_clear_error();  // a signature that does not verify leaves OpenSSL's reasons behind
  // The block must read 00 01, a run of FF, 00, then the carried data.
  if (!recovered || block[0] != 0x00 || block[1] != 0x01) return false;
  size_t at = 2;
  while (at < block.size() && block[at] == 0xFF) ++at;
  // At least eight FF bytes and a 00 separator inside the block. Example: a 256-byte block with
  // eight FF bytes gives at = 10; block[10] must be 00, and the carried part is the 245 bytes from
  // 11.
  if (at - 2 < kMinPaddingFF || at >= block.size() || block[at] != 0x00) return false;
  const std::span<const uint8_t> carried = std::span<const uint8_t>(block).subspan(at + 1);
  // Both length and bytes must match, so a carried part that is longer or shorter than `data`
  // fails.
  return std::equal(carried.begin(), carried.end(), data.begin(), data.end());
}

// Reads PEM public keys one after another, up to `limit`; the first unreadable or non-RSA one ends
// the list, and the keys read before it are kept.
std::vector<rsa_public_key> read_rsa_public_keys(std::string_view pem, size_t limit) {
  std::vector<rsa_public_key> out;
  const openssl::functions* ssl = openssl::api();
  if (!ssl) return out;
  openssl::owned<BIO, &openssl::functions::BIO_free> bio(
      ssl->BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (bio && out.size() < limit) {
    auto s = std::make_shared<rsa_public_key::state>();
    s->key.reset(ssl->PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!s->key || ssl->EVP_PKEY_get_base_id(s->key.get()) != EVP_PKEY_RSA) break;
    out.push_back(rsa_public_key(std::move(s)));
  }
  ssl->ERR_clear_error();  // the end of the text is reported as an error too
  return out;
}

}  // namespace platform
