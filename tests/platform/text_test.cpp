// Windows text helpers: integer reading as StrToInt64ExA does it, file-name parts, trim, and
// code-page conversion of large texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/codepage.h"
#include "platform/text.h"

namespace {

TEST(StrToInt64Ex, ReadsDecimalAndHexPrefixes) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"42", true, 42},
      {"  -17abc", true, -17},
      {"+8", true, 8},
      {"0x1F", true, 31},
      {"0XfF", true, 255},
      {"-0x10", true, -16},
      {"0x", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {" \t\r\n5", true, 5},
      {"12 34", true, 12},
      {"0x1g", true, 1},
      {"18446744073709551615", true, -1},  // wraps like the 64-bit original
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    EXPECT_EQ(platform::str_to_int64_ex(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(PathParts, FileNameAndExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* without_extension;
  } cases[] = {
      {"C:\\a\\b.s", "b.s", "C:\\a\\b"},    {"/tmp/x.y.z", "x.y.z", "/tmp/x.y"},
      {"C:name.txt", "name.txt", "C:name"}, {"dir.d\\file", "file", "dir.d\\file"},
      {"a\\b. c", "b. c", "a\\b. c"},       {"plain", "plain", "plain"},
      {"C:\\folder\\", "", "C:\\folder\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::path_find_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(platform::path_remove_extension(c.path), c.without_extension) << c.path;
  }
}

TEST(Trim, DropsBlanksAndLineEndsOnly) {
  EXPECT_EQ(platform::trim(" \t\r\nx y\n "), "x y");
  EXPECT_EQ(platform::trim("\v x"), "\v x");
  EXPECT_EQ(platform::trim("   "), "");
}

// Megabytes of text that does not convert, each character replaced. Once this took tens of
// seconds: every character that could not be converted made the converter go over the rest
// of its input again.
TEST(CodePages, LargeTextsThatDoNotConvert) {
  constexpr size_t kBytes = size_t{2} << 20;
  platform::set_ansi_code_page(936);
  // Invalid UTF-8, each byte a replacement character, and none of those in code page 936.
  EXPECT_EQ(platform::utf8_to_ansi(std::string(kBytes, '\xFF')), std::string(kBytes, '?'));
  // Code points past U+10FFFF.
  std::string beyond;
  for (size_t i = 0; i < kBytes / 4; ++i) beyond += "\xF4\x90\x80\x80";
  std::u16string wide;
  ASSERT_TRUE(platform::narrow_to_wide(beyond, platform::kCodePageUtf8, wide));
  EXPECT_GE(wide.size(), kBytes / 4);
  EXPECT_LE(wide.size(), kBytes);
  EXPECT_EQ(std::count(wide.begin(), wide.end(), u'\uFFFD'), static_cast<ptrdiff_t>(wide.size()));
  // Characters of code page 936 among ones it lacks.
  std::u16string mixed;
  std::string expected;
  for (size_t i = 0; i < kBytes / 4; ++i) {
    mixed += u"\u4E2D\uFFFD";
    expected += "\xD6\xD0?";
  }
  std::string narrow;
  ASSERT_TRUE(platform::wide_to_narrow(mixed, 936, narrow));
  EXPECT_EQ(narrow, expected);
  platform::forget_ansi_code_page();
}

}  // namespace
