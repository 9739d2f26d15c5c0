// RSA fixtures for the tests of platform/crypto.h, made at run time by the signing side of
// the tests (tests/platform/crypto_fixtures.cpp): the public halves of the test keys in PEM
// and DER, and raw private-key operations on whole blocks, so that a test can make a
// signature whose padding is whatever it wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace setlet_test {

struct rsa_fixture {
  size_t bits = 0;
  std::string public_pem;           // one "PUBLIC KEY" block
  std::string public_pkcs1_pem;     // one "RSA PUBLIC KEY" block
  std::vector<uint8_t> public_der;  // SubjectPublicKeyInfo
  // The private-key operation on a block as long as the modulus (no padding added).
  std::vector<uint8_t> (*sign_block)(size_t bits, const std::vector<uint8_t>& block) = nullptr;
  std::vector<uint8_t> sign(const std::vector<uint8_t>& block) const {
    return sign_block(bits, block);
  }
};

// A test key of 1024, 2048 or 4096 bits (the same key for every call with that size).
rsa_fixture rsa_test_key(size_t bits);

// A PEM "PUBLIC KEY" block holding an elliptic-curve key.
std::string ec_public_key_pem();

}  // namespace setlet_test
