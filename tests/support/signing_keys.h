// RSA keys made at run time for the signature tests: one set standing for the maker's four
// keys (written as a public-key file that SETLET_SIGNING_KEYS names while a test runs) and
// one set of strangers' keys of the same sizes. Nothing private is ever stored in the source
// tree; the keys made are kept in the build folder (SETLET_TEST_CACHE), because making 4096-bit
// keys takes seconds and every test runs in a process of its own.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/maker_signer.h"

namespace setlet_test {

using setlet_sign::key_ptr;

inline key_ptr make_rsa_key(unsigned bits) {
  return key_ptr(EVP_RSA_gen(bits), &EVP_PKEY_free);
}

inline std::string pem_of(EVP_PKEY* key, bool private_half) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (private_half)
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

struct key_set {
  key_ptr trailer, entry1, entry23, resource;
};

struct test_keys {
  key_set maker;
  key_set stranger;
  ScratchDir folder;
  std::string public_file;  // the maker's four public keys, in role order
  std::string trailer_private_file;

  static const test_keys& get() {
    static const test_keys keys;
    return keys;
  }

 private:
  static constexpr unsigned kBits[] = {4096, 2048, 2048, 1024};

  std::vector<key_ptr*> all() {
    return {&maker.trailer,    &maker.entry1,    &maker.entry23,    &maker.resource,
            &stranger.trailer, &stranger.entry1, &stranger.entry23, &stranger.resource};
  }

  // The kept keys, when the cache file holds all eight with the right sizes.
  bool load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    size_t i = 0;
    for (key_ptr* key : all()) {
      EVP_PKEY* k = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
      if (!k) return false;
      key->reset(k, &EVP_PKEY_free);
      if (EVP_PKEY_get_bits(k) != static_cast<int>(kBits[i++ % 4])) return false;
    }
    return true;
  }

  // Makes the keys and keeps them; parallel test processes may race, each then uses its own.
  void generate(const std::string& file) {
    std::string pem;
    size_t i = 0;
    for (key_ptr* key : all()) {
      *key = make_rsa_key(kBits[i++ % 4]);
      pem += pem_of(key->get(), true);
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    const std::string temp = file + "." + std::to_string(getpid());
    std::ofstream(temp, std::ios::binary) << pem;
    std::filesystem::rename(temp, file, ignored);
  }

  test_keys() {
    const std::string cache = std::string(SETLET_TEST_CACHE) + "/signing-test-keys.pem";
    if (!load(cache)) generate(cache);
    public_file =
        folder.write("maker-public.pem",
                     pem_of(maker.trailer.get(), false) + pem_of(maker.entry1.get(), false) +
                         pem_of(maker.entry23.get(), false) + pem_of(maker.resource.get(), false));
    trailer_private_file = folder.write("trailer.pem", pem_of(maker.trailer.get(), true));
  }
};

// Points SETLET_SIGNING_KEYS at a key file while it lives.
class KeysSetting {
 public:
  explicit KeysSetting(const std::string& file) {
    if (const char* old = getenv("SETLET_SIGNING_KEYS")) previous_ = old;
    setenv("SETLET_SIGNING_KEYS", file.c_str(), 1);
  }
  ~KeysSetting() {
    if (previous_)
      setenv("SETLET_SIGNING_KEYS", previous_->c_str(), 1);
    else
      unsetenv("SETLET_SIGNING_KEYS");
  }
  KeysSetting(const KeysSetting&) = delete;
  KeysSetting& operator=(const KeysSetting&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The raw private-key operation on a whole block: a signature whose padding is whatever the
// block holds.
inline std::vector<uint8_t> sign_block(EVP_PKEY* key, const std::vector<uint8_t>& block) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  std::vector<uint8_t> out(block.size());
  size_t size = out.size();
  if (EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), out.data(), &size, block.data(), block.size()) != 1)
    return {};
  out.resize(size);
  return out;
}

}  // namespace setlet_test
