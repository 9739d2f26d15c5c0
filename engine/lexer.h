// Character-level rules of script text: keywords, comments, string literals.
#pragma once

#include <cstdint>
#include <string_view>

namespace os {

enum keyword : int32_t {
  kNoKeyword = 0,
  kImport = 1,
  kIf = 2,
  kElseIf = 3,
  kElse = 4,
  kFunc = 5,
  kThen = 6,
  kEnd = 7,
  kLocal = 9,
  kReturn = 10,
  kFor = 11,
  kBreak = 12,
  kContinue = 13,
  kWhile = 14,
  kSwitch = 15,
  kCase = 16,
  kForeach = 17,
  kGoto = 18,
  kClass = 19,
  kEndClass = 20,
};

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The keyword at `cursor` (after blanks), moving the cursor past it; kNoKeyword otherwise.
int32_t KeywordAt(const char*& cursor, const char* end);

// After leading blanks the statement starts with "//".
bool IsCommentStart(std::string_view statement);

// The text is one string literal and nothing else.
bool IsStringLiteral(std::string_view text);

// Whether the quote at `p` (inside [begin, p]) is escaped by an odd run of backslashes.
bool IsEscapedQuote(const char* begin, const char* p);

}  // namespace os
