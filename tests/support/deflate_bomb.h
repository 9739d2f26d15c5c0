// A small zlib ("deflate" content coding) stream that inflates to many copies of one byte:
// a literal and then matches of 258 bytes at distance 1, in fixed Huffman codes (13 bits for
// each 258 bytes). Made here so that no compression library is needed by the tests.
#pragma once

#include <cstdint>
#include <string>

namespace setlet_test {

class bit_writer {
 public:
  // `count` bits of `value`, least significant first (deflate's order for headers and extras).
  void bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
  }
  // A Huffman code, most significant bit first.
  void code(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1);
  }
  std::string finish() {
    if (used_) out_.push_back(static_cast<char>(current_));
    return out_;
  }

 private:
  void put(uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  uint32_t current_ = 0;
  int used_ = 0;
};

// `1 + 258 * matches` copies of 'a'.
inline std::string deflate_of_repeats(size_t matches) {
  bit_writer w;
  w.bits(1, 1);           // the last block
  w.bits(1, 2);           // fixed Huffman codes
  w.code(0x30 + 'a', 8);  // literal 'a'
  for (size_t i = 0; i < matches; ++i) {
    w.code(0xC0 + (285 - 280), 8);  // length 258
    w.code(0, 5);                   // distance 1
  }
  w.code(0, 7);  // end of block (256)
  std::string stream = "\x78\x01" + w.finish();
  // Adler-32 of the inflated bytes, big-endian.
  const size_t total = 1 + 258 * matches;
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < total; ++i) {
    a = (a + 'a') % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>(adler >> shift));
  return stream;
}

}  // namespace setlet_test
