// URL escaping with its flags, unescaping, and the looks-like-UTF-8 test.
#include "modules/url_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace os;

TEST(UrlEscape, BytesAndFlags) {
  struct Case {
    const char* text;
    unsigned flags;
    const char* escaped;
  } cases[] = {
      {"a b/\xe4", 0, "a%20b/%e4"},
      {"AZaz09!'()*-./:_~%", 0, "AZaz09!'()*-./:_~%"},
      {"\"#&+,;<=>?@[\\]^`{|}\x01\x7f", 0,
       "%22%23%26%2b%2c%3b%3c%3d%3e%3f%40%5b%5c%5d%5e%60%7b%7c%7d%01%7f"},
      {"a b%", kUrlNoEncode, "a b%"},
      {"%41%2f%20%zz", kUrlDecode, "A/%20%zz"},
      {"%41", 0, "%41"},
      {"a b&c", kUrlSpacesOnly, "a%20b&c"},
      {"a b?c d#e", kUrlBrowserMode, "a%20b?c d#e"},
      {"a b#c?d e", kUrlBrowserMode, "a%20b#c?d e"},
      {"50%", kUrlEncodePercent, "50%25"},
      {"./a/../b", kUrlNoMeta, "./a/../b"},  // alone it changes nothing
      // canonicalising: backslashes after the scheme, then dot segments
      {"http://h/a/./b/../c", kUrlCanonicalize, "http://h/a/c"},
      {"http:\\\\h\\a\\..\\b", kUrlCanonicalize, "http://h/b"},
      {"http://h/a/b/..", kUrlCanonicalize, "http://h/a/"},
      {"http://h/../a", kUrlCanonicalize, "http://h/a"},
      {"http://h/a/../b?x=/../y", kUrlCanonicalize, "http://h/b%3fx%3d/../y"},
      {"http://h/a/./b", kUrlCanonicalize | kUrlNoMeta, "http://h/a/./b"},
      {"../a/./b", kUrlCombine, "../a/b"},
      {"../a/./b", kUrlCanonicalize, "a/b"},
      {"http://h/a b", kUrlCanonicalize, "http://h/a%20b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_escape(c.text, c.flags), c.escaped) << c.text << " flags " << c.flags;
}

TEST(UrlUnescape, DecodesUntilABrokenEscape) {
  struct Case {
    const char* text;
    bool complete;
    const char* decoded;
  } cases[] = {
      {"a%2Bb+c", true, "a+b+c"}, {"%e4%E4", true, "\xe4\xe4"}, {"50%", false, "50"},
      {"a%4", false, "a"},        {"x%zzy", false, "x"},        {"", true, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(url_unescape(c.text, out), c.complete) << c.text;
    EXPECT_EQ(out, c.decoded) << c.text;
  }
}

TEST(LooksLikeUtf8, Table) {
  struct Case {
    const char* text;
    bool utf8;
  } cases[] = {
      {"\xef\xbb\xbf", true},              // a byte-order mark alone
      {"abc", false},                      // plain ASCII
      {"a\xc3\xa4", true},                 // a two-byte sequence
      {"\xc3\xa4", false},                 // shorter than three bytes
      {"\xe4\xb8\xad\xe6\x96\x87", true},  // three-byte sequences
      {"\xf0\x9f\x98\x80", true},
      {"ab\xe4", false},  // a lead byte without its followers
      {"\xe4\xb8x", false},
      {"ab\xc0\x80", false},  // C0, C1 and F5-FF never occur
      {"ab\xf5\x80\x80\x80", false},
      {"abc\x80", false},  // no sequence at all
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_utf8(c.text), c.utf8) << c.text;
}

}  // namespace
