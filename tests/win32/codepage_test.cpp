// Code pages through the system's tables, and the case rules built on them.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "platform/text.h"

namespace {

using namespace platform;

// Each row must round-trip exactly: narrow to wide, then wide back to the same narrow bytes.
TEST(CodePages, ConvertBothWays) {
  struct row {
    unsigned code_page;
    std::string narrow;
    std::u16string wide;
  };
  const row rows[] = {
      {936, "\xD6\xD0", u"\u4E2D"},
      {1252, "\x80", u"\u20AC"},
      {kCodePageUtf8, "\xE4\xB8\xAD", u"\u4E2D"},
      {1200, std::string("A\0\x4E\x2D", 4), u"A\u2D4E"},
      {1201, std::string("\0A", 2), u"A"},
      {12000, std::string("\x00\xF6\x01\x00", 4), u"\U0001F600"},
  };
  for (const row& r : rows) {
    std::u16string wide;
    ASSERT_TRUE(narrow_to_wide(r.narrow, r.code_page, wide)) << r.code_page;
    EXPECT_EQ(wide, r.wide) << r.code_page;
    std::string narrow;
    ASSERT_TRUE(wide_to_narrow(r.wide, r.code_page, narrow)) << r.code_page;
    EXPECT_EQ(narrow, r.narrow) << r.code_page;
  }
}

TEST(CodePages, UnknownPagesFailAndUnmappableCharactersBecomeQuestionMarks) {
  std::u16string wide;
  std::string narrow;
  EXPECT_FALSE(narrow_to_wide("x", 12345, wide));
  EXPECT_FALSE(wide_to_narrow(u"x", 12345, narrow));
  // Code page 1252 has no form for U+4E2D, so it is written as '?' while the call still succeeds.
  ASSERT_TRUE(wide_to_narrow(u"a\u4E2Db", 1252, narrow));
  EXPECT_EQ(narrow, "a?b");
  ASSERT_TRUE(narrow_to_wide("", 936, wide));
  EXPECT_TRUE(wide.empty());
}

TEST(CodePages, LeadBytesAndTheAnsiPage) {
  EXPECT_TRUE(is_dbcs_lead_byte(936, 0xD6));
  EXPECT_FALSE(is_dbcs_lead_byte(936, 0x41));
  EXPECT_FALSE(is_dbcs_lead_byte(1252, 0xD6));
  const unsigned system_page = ansi_code_page();
  EXPECT_NE(system_page, 0u);
  // The override is process-wide and feeds ansi_to_utf8 and utf8_to_ansi; forget_ansi_code_page
  // must follow so later tests see the system page again.
  set_ansi_code_page(936);
  EXPECT_EQ(ansi_code_page(), 936u);
  EXPECT_EQ(ansi_to_utf8("\xD6\xD0"), "\xE4\xB8\xAD");
  EXPECT_EQ(utf8_to_ansi("\xE4\xB8\xAD"), "\xD6\xD0");
  forget_ansi_code_page();
  EXPECT_EQ(ansi_code_page(), system_page);
}

TEST(CaseRules, FoldBeyondAscii) {
  EXPECT_EQ(fold_case("abc\xC3\xA9"), "ABC\xC3\x89");  // é -> É
  EXPECT_TRUE(iequals("\xD0\xB6", "\xD0\x96"));        // ж and Ж
  EXPECT_FALSE(iequals("a", "b"));
  // With true, case is ignored and "a" sorts before "B"; with false, lower case sorts first, so
  // "b" comes before "B".
  EXPECT_EQ(collate_compare("a", "B", true), -1);
  EXPECT_EQ(collate_compare("b", "B", false), -1) << "lower case first";
}

}  // namespace
