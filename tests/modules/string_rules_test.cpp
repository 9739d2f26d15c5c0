// Version comparison, the string hash, tokens and Base64 lines.
#include "modules/string_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/base64.h"

namespace {

using namespace os;

TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"10.0.1215.0", "9.9", 1},
      {"1.2.3", "1.2.3", 0},
      {"1.2.3", "1.10.0", -1},
      {"1.2", "1.2.0", -1},  // equal so far: more components is higher
      {"1.2.0", "1.2", 1},
      {"", "0", 0},
      {"a.b", "0.0", 0},  // non-numeric components are 0
      {"1.x", "1.0", 0},
      {"1.-1", "1.5", 1},  // -1 becomes 4294967295
      {"1.2beta", "1.2", 0},
      {"4294967296", "0", 0},  // the low 32 bits
      {" 7", "7", 0},
  };
  // Each case is also checked with its sides swapped and the result negated, so the table lists
  // one order only. Components compare numerically: 2 < 10 makes "1.2.3" lower than "1.10.0".
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(StringHash, Table) {
  // Each byte is added as a signed char to h * 131, in 32 bits that wrap: "ab" is 97 * 131 + 98 =
  // 12805, and "\xff" adds -1 to 0, giving 0xFFFFFFFF.
  EXPECT_EQ(string_hash(""), 0u);
  EXPECT_EQ(string_hash("a"), 97u);
  EXPECT_EQ(string_hash("ab"), 97u * 131 + 98);
  EXPECT_EQ(string_hash("\xff"), 0xFFFFFFFFu);  // bytes are signed
  uint32_t h = 0;
  // The reference value is built the same way in uint32_t, so the wrap-around on long text is
  // checked as well.
  for (char c : std::string("a fairly long text that wraps around")) h = h * 131 + c;
  EXPECT_EQ(string_hash("a fairly long text that wraps around"), h);
}

// Turns the half-open [begin, end) spans from split_tokens back into substrings.
std::vector<std::string> tokens(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> out;
  for (const token_span& t : split_tokens(text, delimiters))
    out.push_back(text.substr(t.begin, t.end - t.begin));
  return out;
}

TEST(Tokens, StrtokRule) {
  using list = std::vector<std::string>;
  // Runs of delimiters count as one, leading and trailing delimiters give no empty tokens, and an
  // empty delimiter set leaves the whole text as a single token.
  EXPECT_EQ(tokens("a,,b,c", ","), (list{"a", "b", "c"}));
  EXPECT_EQ(tokens(",,a;b,;", ",;"), (list{"a", "b"}));
  EXPECT_EQ(tokens(",,,", ","), list{});
  EXPECT_EQ(tokens("", ","), list{});
  EXPECT_EQ(tokens("abc", ""), list{"abc"});
}

// The last name gets the rest of the text after the delimiter that ends the token before it. So
// "a,,b,c" with 2 names gives ",b,c", and an empty rest gives no value at all.
TEST(Tokens, SeveralNames) {
  using list = std::vector<std::string>;
  struct Case {
    const char* text;
    size_t names;
    list values;
  } cases[] = {
      {"a,,b,c", 2, {"a", ",b,c"}},
      {"a,,b,c", 3, {"a", "b", "c"}},
      {"a,b,c,d", 3, {"a", "b", "c,d"}},
      {"a,,b,c", 1, {"a"}},
      {",,a,b", 2, {"a", "b"}},
      {"a", 2, {"a"}},   // the tokens run out
      {"a,", 2, {"a"}},  // nothing after the delimiter
      {"a,b", 4, {"a", "b"}},
      {",,,", 2, {}},  // no token at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(assign_tokens(c.text, ",", c.names), c.values) << c.text << " / " << c.names;
}

TEST(Base64Lines, BreaksAfterEveryCompleteLine) {
  EXPECT_EQ(base64_encode_lines("", 76), "");
  EXPECT_EQ(base64_encode_lines("abc", 76), "YWJj");
  // 57 bytes encode to exactly 76 characters, one full line, so a CRLF follows it. The 58th byte
  // begins a new group of four characters ending in "==".
  const std::string line57(57, 'x');
  const std::string encoded57 = base64_encode_lines(line57, 76);
  EXPECT_EQ(encoded57, base64_encode(line57) + "\r\n");
  const std::string encoded58 = base64_encode_lines(line57 + "y", 76);
  ASSERT_EQ(encoded58.size(), 76u + 2 + 4);
  EXPECT_EQ(encoded58.substr(76, 2), "\r\n");
  EXPECT_EQ(encoded58.substr(80), "==");
  // Decoding skips the line breaks and everything else outside the alphabet.
  char out[128];
  size_t written = 0;
  ASSERT_TRUE(base64_decode(encoded58, out, sizeof out, written));
  EXPECT_EQ(std::string(out, written), line57 + "y");
  ASSERT_TRUE(base64_decode("YW Jj\r\n", out, sizeof out, written));
  EXPECT_EQ(std::string(out, written), "abc");
  // After the complete groups, a final pair of characters still yields one byte, while a single
  // leftover character yields nothing.
  ASSERT_TRUE(base64_decode("YQ", out, sizeof out, written));  // a final pair: one byte
  EXPECT_EQ(std::string(out, written), "a");
  ASSERT_TRUE(base64_decode("YWJjZ", out, sizeof out, written));  // a lone final character
  EXPECT_EQ(std::string(out, written), "abc");
}

}  // namespace
