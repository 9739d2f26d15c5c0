// PathAppend joining, the StrStrIA / StrRStrIA searches and the lstrcmpA collation.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "platform/text.h"

namespace {

TEST(PathAppend, Table) {
  struct Case {
    const char* path;
    const char* more;
    const char* joined;
  } cases[] = {
      {"C:\\a\\b\\setup.exe", "..\\..\\chrome.dll", "C:\\a\\chrome.dll"},
      {"C:\\x\\y\\a.exe", "..\\..\\z.dll", "C:\\x\\z.dll"},
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "\\\\b", "C:\\a\\b"},    // leading backslashes dropped, one separator
      {"C:\\a", "D:\\x\\..\\y", "D:\\y"},  // a drive stands alone
      {"C:\\", "..\\..\\x", "C:\\x"},      // never above the root
      {"C:\\a", ".\\b\\.", "C:\\a\\b"},
      {"C:\\a", "b\\", "C:\\a\\b\\"},
      {"C:\\a", "", "C:\\a"},
      {"C:", "b", "C:\\b"},
      {"", "b", "b"},
      {"a\\b", "..\\..\\..\\c", "c"},
      {"\\\\server\\share", "x", "\\\\server\\share\\x"},
      {"C:\\a/b", "c", "C:\\a/b\\c"},  // forward slashes are not separators here
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    EXPECT_TRUE(platform::path_append(path, c.more)) << c.path << " + " << c.more;
    EXPECT_EQ(path, c.joined) << c.path << " + " << c.more;
  }
}

TEST(PathAppend, TooLongLeavesThePath) {
  std::string path = "C:\\" + std::string(250, 'a');
  EXPECT_FALSE(platform::path_append(path, std::string(10, 'b')));
  EXPECT_EQ(path, "C:\\" + std::string(250, 'a'));
  std::string fits = "C:\\" + std::string(250, 'a');
  EXPECT_TRUE(platform::path_append(fits, std::string(5, 'b')));  // 259 bytes
  EXPECT_EQ(fits.size(), 259u);
}

TEST(CaseInsensitiveSearch, FirstAndLast) {
  const size_t none = std::string::npos;
  struct Case {
    const char* text;
    const char* needle;
    size_t first;
    size_t last;
  } cases[] = {
      {"abcABC", "BC", 1, 4},    {"abc", "ABC", 0, 0},    {"abc", "x", none, none},
      {"ab", "abc", none, none}, {"abc", "", none, none}, {"a\xe4", "\xc4", none, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::str_str_i(c.text, c.needle), c.first) << c.text << " / " << c.needle;
    EXPECT_EQ(platform::str_rstr_i(c.text, c.needle), c.last) << c.text << " / " << c.needle;
  }
}

TEST(Collation, WordSortOrder) {
  platform::set_ansi_code_page(platform::kCodePageUtf8);
  struct Case {
    const char* a;
    const char* b;
    int with_case;
    int without_case;
  } cases[] =
      {
          {"abc", "abc", 0, 0},
          {"a", "B", -1, -1},  // letters by their lower-case form, not by code
          {"a", "A", -1, 0},   // lower case first
          {"Ab", "ab", 1, 0},
          {"ab", "Ab", -1, 0},
          {"abc", "ab", 1, 1},  // a prefix sorts first
          {"1", "a", -1, -1},   // digits before letters
          {" ", "1", -1, -1},   // blanks and punctuation before digits
          {"_", "0", -1, -1},
          {"z", "\xc3\xa4", -1, -1},  // other characters after letters
          {"coop", "co-op", -1, -1},  // hyphens count only when all else is equal
          {"co-op", "cop", -1, -1},
          {"it's", "its", 1, 1},
          {"", "", 0, 0},
          {"", "a", -1, -1},
      };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::collate_compare(c.a, c.b, false), c.with_case) << c.a << " vs " << c.b;
    EXPECT_EQ(platform::collate_compare(c.b, c.a, false), -c.with_case) << c.b << " vs " << c.a;
    EXPECT_EQ(platform::collate_compare(c.a, c.b, true), c.without_case) << c.a << " vs " << c.b;
  }
  platform::forget_ansi_code_page();
}

}  // namespace
