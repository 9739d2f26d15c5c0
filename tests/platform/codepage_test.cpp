// Code-page conversion on the emulated machine: iconv is given the input a window at a time,
// and the results must be exactly those of converting it in one piece.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

using platform::narrow_to_wide;
using platform::wide_to_narrow;

// Bytes written as hexadecimal pairs separated by blanks: "d6 d0".
std::string bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

struct narrow_case {
  unsigned code_page;
  std::string narrow;  // as bytes() reads it
  std::u16string wide;
};

struct wide_case {
  unsigned code_page;
  std::u16string wide;
  std::string narrow;  // as bytes() reads it
};

// What the conversions gave when each error restarted iconv over the whole rest of the
// input: valid text, invalid and cut-off sequences, characters across the ends of the
// windows, and the decoders and encoders that keep state.
const narrow_case kNarrowCases[] = {
    // valid
    {936, "d6 d0", {0x4e2d}},
    // a lead byte without its trail, bytes that start nothing
    {936, "81 20 41 80 ff", {0xfffd, 0x0020, 0x0041, 0x20ac, 0xfffd}},
    // a lead byte cut off at the end
    {936, "41 d6", {0x0041, 0xfffd}},
    // a character across the first window's end
    {936,
     "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 d6 d0 81 20 d6 d0 d6 d0 d6 d0 d6 d0 d6 d0 d6 d0 "
     "d6 d0 d6 d0",
     {0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061,
      0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x4e2d, 0xfffd, 0x0020,
      0x4e2d, 0x4e2d, 0x4e2d, 0x4e2d, 0x4e2d, 0x4e2d, 0x4e2d, 0x4e2d}},
    // valid, then cut off
    {932, "82 a0 82", {0x3042, 0xfffd}},
    // valid, invalid, cut off
    {949, "b0 a1 ff b0", {0xac00, 0xfffd, 0xfffd}},
    // valid, invalid, cut off
    {950, "a4 40 80 a4", {0x4e00, 0x0080, 0xfffd}},
    // past U+10FFFF, a surrogate, overlong, cut off
    {65001,
     "e4 b8 ad f4 90 80 80 ed a0 80 c0 af e4 b8",
     {0x4e2d, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd,
      0xfffd}},
    // four bytes across a window's end, then code points past U+10FFFF
    {65001,
     "61 61 61 61 61 61 61 61 61 61 61 61 61 61 f0 9f 98 80 f4 90 80 80 f4 90 80 80 f4 90 80 80",
     {0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061, 0x0061,
      0x0061, 0x0061, 0x0061, 0x0061, 0xd83d, 0xde00, 0xfffd, 0xfffd, 0xfffd, 0xfffd,
      0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd}},
    // four-byte forms and a cut-off one
    {54936,
     "81 30 81 30 84 31 82 36 e3 32 9a 35 fe 39 fe 39 81 30",
     {0x0080, 0xfffd, 0x0031, 0xa7d9, 0xd882, 0xddb7, 0xfffd, 0x0039, 0xfffd, 0x0030}},
    // valid
    {65000, "2b 5a 65 56 6e 4c 49 71 65 2d", {0x65e5, 0x672c, 0x8a9e}},
    // errors inside base64 runs
    {65000,
     "2b 39 39 41 2f 2f 2b 2b 2b 2b 41 39 2b 2f 39 2b 41 2d 3f 39 41 2d",
     {0xf7d0, 0x3fff, 0xefbe, 0xf80f, 0x7eff, 0xfffd, 0xfffd, 0xfffd, 0xd03d, 0xfffd}},
    // valid
    {50220, "1b 24 42 24 2c 1b 28 42", {0x304c}},
    // a byte outside the set
    {50220, "1b 24 42 24 7f 1b 28 42 41", {0xfffd, 0x007f, 0x0041}},
    // past U+10FFFF, a surrogate, cut off
    {12000,
     "00 f6 01 00 00 00 11 00 00 00 d8 00 00 41",
     {0xd83d, 0xde00, 0xfffd, 0x1100, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd}},
    // odd length
    {1200, "41 00 00 d8 42", {0x0041, 0xfffd, 0x42d8}},
    // undefined bytes
    {1252, "81 8d 80", {0xfffd, 0xfffd, 0x20ac}},
};
const wide_case kWideCases[] = {
    // unmappable characters
    {936, {0x4e2d, 0xfffd, 0x00e9, 0x0041, 0xd83d, 0xde00}, "d6 d0 3f a8 a6 41 3f 3f"},
    // unmappable characters past the first window
    {936,
     {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0x4e2d},
     "3f 3f 3f 3f 3f 3f 3f 3f 3f d6 d0"},
    // unpaired surrogates
    {1252, {0x0061, 0x4e2d, 0x0062, 0xd800, 0x0063, 0xdc00}, "61 3f 62 3f 63 3f"},
    // valid and unmappable
    {932, {0x3042, 0x20ac, 0xff5e}, "82 a0 3f 81 60"},
    // a pair across a window's end, one cut off
    {65001,
     {0x0041, 0x0041, 0x0041, 0x0041, 0x0041, 0x0041, 0x0041, 0xd83d, 0xde00, 0xd83d},
     "41 41 41 41 41 41 41 f0 9f 98 80 3f"},
    // a stateful encoder
    {65000, {0x0041, 0x4e2d, 0x0042, 0xfffd}, "41 2b 54 69 30 2d 42 2b 2f 2f"},
    // a stateful encoder, unmappable
    {50220, {0x3042, 0x0041, 0x4e2d, 0xfffd}, "1b 24 42 24 22 1b 28 42 41 1b 24 42 43 66 3f"},
    // unmappable
    {20127, {0x00e9, 0x0078}, "3f 78"},
    // an unpaired surrogate
    {12000, {0xd800, 0x0041}, "3f 41 00 00 00"},
};

TEST(CodePageConversion, ValidAndInvalidTextConvertAsBefore) {
  for (const narrow_case& c : kNarrowCases) {
    std::u16string wide;
    ASSERT_TRUE(narrow_to_wide(bytes(c.narrow), c.code_page, wide)) << c.code_page;
    EXPECT_EQ(wide, c.wide) << c.code_page << ": " << c.narrow;
  }
  for (const wide_case& c : kWideCases) {
    std::string narrow;
    ASSERT_TRUE(wide_to_narrow(c.wide, c.code_page, narrow)) << c.code_page;
    EXPECT_EQ(narrow, bytes(c.narrow)) << c.code_page << ": " << c.narrow;
  }
}

// The conversion in one piece: after each error iconv goes over the whole rest of the input.
std::string convert_in_one_piece(const char* from, const char* to, const std::string& in,
                                 size_t unit, const std::string& replacement) {
  iconv_t cd = iconv_open(to, from);
  std::string out;
  std::vector<char> buffer(4096);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buffer.data();
    size_t room = buffer.size();
    const size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer.data(), dst - buffer.data());
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out += replacement;
      const size_t skip = std::min(left, unit);
      src += skip;
      left -= skip;
    }
  }
  iconv_close(cd);
  return out;
}

// Random text of characters from all over UTF-16, unpaired surrogates and the replacement
// character among them, long enough for the windows to grow.
std::u16string random_wide(std::mt19937& random) {
  std::u16string wide;
  const size_t length = random() % 600;
  for (size_t i = 0; i < length; ++i) {
    switch (random() % 6) {
      case 0:
        wide += static_cast<char16_t>(0x20 + random() % 95);
        break;
      case 1:
        wide += static_cast<char16_t>(0x4E00 + random() % 0x5000);
        break;
      case 2:
        wide += static_cast<char16_t>(0xD800 + random() % 0x400);
        wide += static_cast<char16_t>(0xDC00 + random() % 0x400);
        break;
      case 3:
        wide += static_cast<char16_t>(0xD800 + random() % 0x800);
        break;
      case 4:
        wide += u'\uFFFD';
        break;
      default:
        wide += static_cast<char16_t>(random());
        break;
    }
  }
  return wide;
}

TEST(CodePageConversion, RandomTextConvertsAsInOnePiece) {
  const struct {
    unsigned code_page;
    const char* name;
  } pages[] = {{936, "GBK"},        {54936, "GB18030"},     {932, "CP932"},   {949, "CP949"},
               {950, "CP950"},      {65001, "UTF-8"},       {1252, "CP1252"}, {20127, "ASCII"},
               {12000, "UTF-32LE"}, {50220, "ISO-2022-JP"}, {65000, "UTF-7"}};
  std::mt19937 random(7);
  const std::string replacement_unit("\xFD\xFF", 2);
  for (const auto& page : pages) {
    for (int round = 0; round < 60; ++round) {
      const std::u16string wide = random_wide(random);
      const std::string wide_bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
      std::string narrow;
      ASSERT_TRUE(wide_to_narrow(wide, page.code_page, narrow));
      EXPECT_EQ(narrow, convert_in_one_piece("UTF-16LE", page.name, wide_bytes, 2, "?"))
          << page.name;
      // The narrow text with some bytes spoiled, or cut short.
      for (int spoilt = random() % 8; spoilt > 0 && !narrow.empty(); --spoilt)
        narrow[random() % narrow.size()] = static_cast<char>(random());
      if (random() % 4 == 0 && !narrow.empty()) narrow.resize(random() % narrow.size());
      std::u16string back;
      ASSERT_TRUE(narrow_to_wide(narrow, page.code_page, back));
      const std::string back_bytes(reinterpret_cast<const char*>(back.data()), back.size() * 2);
      EXPECT_EQ(back_bytes,
                convert_in_one_piece(page.name, "UTF-16LE", narrow, 1, replacement_unit))
          << page.name;
    }
  }
}

}  // namespace
