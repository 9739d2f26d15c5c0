// The platform's cryptography: digests against published vectors, RSA keys read from PEM and
// DER texts, and PKCS #1 v1.5 blocks of type 1 checked byte by byte, with signatures the
// test makes over blocks of its own design.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crypto_fixtures.h"
#include "support/test_support.h"

namespace setlet_test {
namespace {

using platform::digest_algorithm;
using bytes = std::vector<uint8_t>;

// Copies the characters as raw bytes, with no terminator and no conversion.
bytes bytes_of(std::string_view text) {
  return bytes(text.begin(), text.end());
}

// Lower-case hex, two characters per byte, high nibble first: {0x0F, 0xA0} gives "0fa0", the form
// of the expected strings.
std::string hex(const bytes& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A million bytes pass through many compression blocks, and in the piecewise run below many of its
// pieces are long.
const std::string kMillionA(1000000, 'a');
// 56 bytes: with the padding and length appended, the message no longer fits one 64-byte block, so
// these cases reach a second block.
const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Digest, KnownVectors) {
  struct Case {
    digest_algorithm algorithm;
    // A reference: each case binds to kEmpty, kAbc or the file-level strings, all of which outlive
    // the array.
    const std::string& input;
    const char* expected;
  };
  static const std::string kEmpty, kAbc = "abc";
  const Case cases[] = {
      {digest_algorithm::md5, kEmpty, "d41d8cd98f00b204e9800998ecf8427e"},
      {digest_algorithm::md5, kAbc, "900150983cd24fb0d6963f7d28e17f72"},
      {digest_algorithm::md5, kMillionA, "7707d6ae4e027c70eea2a935c2296f21"},
      {digest_algorithm::sha1, kEmpty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {digest_algorithm::sha1, kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {digest_algorithm::sha1, kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {digest_algorithm::sha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {digest_algorithm::sha256, kEmpty,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {digest_algorithm::sha256, kAbc,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {digest_algorithm::sha256, kTwoBlocks,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {digest_algorithm::sha256, kMillionA,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The expected digest labels any failure, so a failing case can be told apart.
    SCOPED_TRACE(std::string(c.expected));
    const std::optional<bytes> whole = platform::digest_of(c.algorithm, bytes_of(c.input));
    ASSERT_TRUE(whole);
    EXPECT_EQ(hex(*whole), c.expected);
    // digest_size must agree with the actual output length of every algorithm.
    EXPECT_EQ(whole->size(), platform::digest_size(c.algorithm));
    // The same fed in uneven pieces, empty ones among them.
    platform::digest d(c.algorithm);
    ASSERT_TRUE(d.ok());
    size_t at = 0, piece = 0;
    while (at < c.input.size()) {
      // Piece lengths run 0, 7919, 15838, ... modulo 70000, capped by what is left; for "abc" the
      // first update is empty and the second takes all 3 bytes, and the empty input never calls
      // update.
      const size_t n = std::min(c.input.size() - at, (piece++ * 7919) % 70000);
      ASSERT_TRUE(d.update(c.input.data() + at, n));
      at += n;
    }
    const std::optional<bytes> pieces = d.finish();
    ASSERT_TRUE(pieces);
    EXPECT_EQ(hex(*pieces), c.expected);
  }
}

TEST(Digest, IsSpentAfterFinishing) {
  platform::digest d(digest_algorithm::sha256);
  ASSERT_TRUE(d.update(bytes_of("abc")));
  EXPECT_TRUE(d.finish());
  // Once finished, the digest is spent: ok() turns false and both a further update and finish
  // fail.
  EXPECT_FALSE(d.ok());
  EXPECT_FALSE(d.update(bytes_of("abc")));
  EXPECT_FALSE(d.finish());
}

// A PKCS #1 v1.5 block of type 1 around `data`, as long as the modulus, with `ff` FF bytes
// (all the room there is when ff is 0).
bytes block_of(size_t size, const bytes& data, size_t ff = 0) {
  // The default fills all the room: for k = 128 and a 16-byte digest, 128 - 3 - 16 = 109 FF bytes,
  // so 2 + 109 + 1 + 16 = 128.
  if (ff == 0) ff = size - 3 - data.size();
  bytes block = {0x00, 0x01};
  block.insert(block.end(), ff, 0xFF);
  block.push_back(0x00);
  block.insert(block.end(), data.begin(), data.end());
  block.resize(size, 0xAB);  // a block too short for the modulus is filled up behind the data
  return block;
}

class RsaKeyTest : public ::testing::TestWithParam<size_t> {
 protected:
  // Each test gets the fixture of its parameter; rsa_test_key throws for any size other than the
  // three instantiated below.
  rsa_fixture fixture_ = rsa_test_key(GetParam());
};

TEST_P(RsaKeyTest, ReadsTheKeyFromPemAndDer) {
  const std::vector<platform::rsa_public_key> from_pem =
      platform::read_rsa_public_keys(fixture_.public_pem, 4);
  ASSERT_EQ(from_pem.size(), 1u);
  EXPECT_EQ(from_pem[0].bits(), GetParam());
  // size() is the modulus length in bytes, e.g. 256 for 2048 bits.
  EXPECT_EQ(from_pem[0].size(), GetParam() / 8);
  const std::optional<platform::rsa_public_key> from_der =
      platform::rsa_public_key::from_der(fixture_.public_der);
  ASSERT_TRUE(from_der);
  EXPECT_EQ(from_der->bits(), GetParam());
}

TEST_P(RsaKeyTest, VerifiesExactlyTheBlocksThatCarryTheData) {
  const size_t k = GetParam() / 8;
  const std::optional<platform::rsa_public_key> key =
      platform::rsa_public_key::from_der(fixture_.public_der);
  ASSERT_TRUE(key);
  const bytes md5 = *platform::digest_of(digest_algorithm::md5, bytes_of("file"));
  bytes digest_info = {0x30, 0x2D, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                       0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x20};
  const bytes sha256 = *platform::digest_of(digest_algorithm::sha256, bytes_of("file"));
  digest_info.insert(digest_info.end(), sha256.begin(), sha256.end());
  bytes changed = md5;
  changed[5] ^= 0x10;
  const bytes longest(k - 11, 0x5C);  // leaves room for exactly eight FF bytes
  // With the room computed by block_of this would leave only seven FF bytes, so the case below
  // passes 7 explicitly: 2 + 7 + 1 + (k - 10) = k.
  const bytes too_long(k - 10, 0x5C);

  struct Case {
    const char* name;
    bytes block;  // what the private-key operation starts from
    bytes data;   // what the check expects
    bool verifies;
  };
  bytes type2 = block_of(k, md5);
  type2[1] = 0x02;
  bytes no_separator = block_of(k, md5);
  // Index k - 16 - 1 is the zero between the FF run and the 16-byte digest; making it FF lets the
  // padding run into the data.
  no_separator[k - md5.size() - 1] = 0xFF;
  bytes leading_one = block_of(k, md5);
  leading_one[0] = 0x01;
  bytes hole_in_padding = block_of(k, md5);
  // Index 20 lies inside the FF run for every tested size, since even k = 128 has 109 FF bytes
  // from index 2.
  hole_in_padding[20] = 0xFE;
  const Case cases[] = {
      {"bare digest", block_of(k, md5), md5, true},
      {"digest info", block_of(k, digest_info), digest_info, true},
      {"longest data", block_of(k, longest), longest, true},
      {"other data expected", block_of(k, md5), changed, false},
      {"data shorter than carried", block_of(k, md5), bytes(md5.begin() + 1, md5.end()), false},
      {"data longer than carried", block_of(k, bytes(md5.begin() + 1, md5.end())), md5, false},
      {"only seven FF bytes", block_of(k, too_long, 7), too_long, false},
      {"block type 2", type2, md5, false},
      {"no zero after the padding", no_separator, md5, false},
      {"no leading zero", leading_one, md5, false},
      {"a byte other than FF in the padding", hole_in_padding, md5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.block.size(), k);
    // The fixture applies the private key to the block as given, so malformed blocks can be signed
    // too.
    const bytes signature = fixture_.sign(c.block);
    // A signature shorter than k means the fixture refused the block, and the verify result would
    // then mean nothing.
    ASSERT_EQ(signature.size(), k) << "the fixture could not sign the block";
    // Only an exact type-1 layout verifies: at least eight FF bytes, the zero separator, and data
    // equal in content and length to what is expected.
    EXPECT_EQ(key->verify_pkcs1(c.data, signature), c.verifies);
  }

  const bytes good = fixture_.sign(block_of(k, md5));
  bytes flipped = good;
  flipped[k / 2] ^= 0x01;
  // One bit flipped in the middle of a valid signature must fail.
  EXPECT_FALSE(key->verify_pkcs1(md5, flipped));
  EXPECT_FALSE(key->verify_pkcs1(md5, bytes(good.begin() + 1, good.end())));
  bytes longer = good;
  // Same numeric value with a leading zero, but k + 1 bytes: the length itself must be exactly k.
  longer.insert(longer.begin(), 0x00);
  EXPECT_FALSE(key->verify_pkcs1(md5, longer));
  EXPECT_FALSE(key->verify_pkcs1(md5, bytes(k, 0xFF)));  // not below the modulus
  // An empty signature is refused rather than read as zero.
  EXPECT_FALSE(key->verify_pkcs1(md5, {}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RsaKeyTest, ::testing::Values(1024, 2048, 4096));

TEST(RsaKeys, PemTextsReadInOrderUpToTheLimit) {
  const rsa_fixture k1 = rsa_test_key(1024), k2 = rsa_test_key(2048), k4 = rsa_test_key(4096);
  const std::string other_block =
      "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n";
  // Prose before the first block, a non-key block between keys and a blank line between blocks;
  // the keys must come back in text order.
  const std::string text =
      "keys of the test\n" + k4.public_pem + other_block + k2.public_pem + "\n" + k1.public_pem;
  struct Case {
    const char* name;
    std::string pem;
    size_t limit;
    std::vector<size_t> bits;
  };
  // '!' is outside the Base64 alphabet, so this block cannot even be decoded; bad_der decodes but
  // is no valid key.
  const std::string bad_base64 = "-----BEGIN PUBLIC KEY-----\nMIIB!!!!\n-----END PUBLIC KEY-----\n";
  const std::string bad_der = "-----BEGIN PUBLIC KEY-----\nMIIBAAAA\n-----END PUBLIC KEY-----\n";
  // Half of the PEM text cuts off its END line, so the last block never closes.
  const std::string truncated = k1.public_pem.substr(0, k1.public_pem.size() / 2);
  const Case cases[] = {
      {"text and other blocks passed over", text, 8, {4096, 2048, 1024}},
      {"limit", text, 2, {4096, 2048}},
      {"nothing", "", 4, {}},
      {"no block", "PUBLIC KEY\n", 4, {}},
      {"elliptic-curve key stops reading",
       k2.public_pem + ec_public_key_pem() + k1.public_pem,
       8,
       {2048}},
      {"broken Base64 passed over", k2.public_pem + bad_base64 + k1.public_pem, 8, {2048, 1024}},
      {"broken key passed over", bad_der + k1.public_pem, 8, {1024}},
      {"PKCS #1 key", k2.public_pkcs1_pem + k1.public_pem, 8, {2048, 1024}},
      {"unfinished block at the end", k2.public_pem + truncated, 8, {2048}},
  };
  // Only key sizes are compared, which is enough because the three test keys differ in size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> bits;
    for (const platform::rsa_public_key& key : platform::read_rsa_public_keys(c.pem, c.limit))
      bits.push_back(key.bits());
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(RsaKeys, DerThatIsNoRsaKeyIsRefused) {
  const bytes der = rsa_test_key(2048).public_der;
  EXPECT_FALSE(platform::rsa_public_key::from_der({}));
  // The first 40 bytes of a valid DER key are a cut-off structure and are refused like empty input
  // and plain text.
  EXPECT_FALSE(platform::rsa_public_key::from_der(bytes(der.begin(), der.begin() + 40)));
  EXPECT_FALSE(platform::rsa_public_key::from_der(bytes_of("not a key at all")));
}

// Signed files are checked with the publisher check of the modules; here, what has no
// signature at all.
TEST(Authenticode, UnsignedOrMissingFilesHaveNoSigner) {
  ScratchDir dir;
  const std::string plain = dir.write("plain.exe", "MZ not really an image");
  for (const std::string& path : {plain, dir.file("missing.exe"), dir.path().string()})
    EXPECT_FALSE(platform::authenticode_signer(std::u16string(path.begin(), path.end()))) << path;
  // The empty path gives no signer either.
  EXPECT_FALSE(platform::authenticode_signer(u""));
}

}  // namespace
}  // namespace setlet_test
