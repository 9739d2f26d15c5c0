// The signing side of tests/support/crypto_fixtures.h, with OpenSSL and the cached test keys.
#include "support/crypto_fixtures.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "support/signing_keys.h"

namespace setlet_test {
namespace {

// Maps a modulus size to one of the three cached maker keys, which rsa_test_key uses without
// freeing. Any size other than 1024, 2048 or 4096 throws std::invalid_argument.
EVP_PKEY* key_of(size_t bits) {
  const key_set& keys = test_keys::get().maker;
  switch (bits) {
    case 1024:
      return keys.resource.get();
    case 2048:
      return keys.entry1.get();
    case 4096:
      return keys.trailer.get();
  }
  throw std::invalid_argument("no test key of that size");
}

std::vector<uint8_t> sign_with(size_t bits, const std::vector<uint8_t>& block) {
  return sign_block(key_of(bits), block);
}

}  // namespace

rsa_fixture rsa_test_key(size_t bits) {
  EVP_PKEY* key = key_of(bits);
  rsa_fixture out;
  out.bits = bits;
  out.public_pem = pem_of(key, false);
  unsigned char* pkcs1 = nullptr;
  const int pkcs1_size = i2d_PublicKey(key, &pkcs1);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // The PKCS #1 text is written only when both the encoding and the PEM write succeed; otherwise
  // public_pkcs1_pem stays empty. pkcs1 started null, so i2d_PublicKey allocated it, hence
  // OPENSSL_free below.
  if (pkcs1_size > 0 && PEM_write_bio(bio.get(), "RSA PUBLIC KEY", "", pkcs1, pkcs1_size) > 0) {
    char* text = nullptr;
    const long text_size = BIO_get_mem_data(bio.get(), &text);
    out.public_pkcs1_pem.assign(text, static_cast<size_t>(text_size));
  }
  OPENSSL_free(pkcs1);
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key, &der);
  if (size > 0) out.public_der.assign(der, der + size);
  OPENSSL_free(der);
  // The fixture holds a plain function pointer, so signing looks the key up again through key_of
  // by size.
  out.sign_block = &sign_with;
  return out;
}

std::string ec_public_key_pem() {
  // Each call generates a fresh P-256 key and frees it on return; only its public PEM leaves.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  return pem_of(key.get(), false);
}

}  // namespace setlet_test
