// Character-level rules of script text: keywords, comments, string literals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "values/operators.h"

namespace os {

using platform::trim;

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

// Character classes: values/char_class.h (is_blank, is_white, is_name_char, ...).

// The keyword at `cursor` (after blanks), moving the cursor past it; kNoKeyword otherwise.
int32_t KeywordAt(const char*& cursor, const char* end);

// A name as a statement binds it when it stands alone: letters, digits and '_', no digit
// first, not "_" (which binds nothing); with `engine_names`, also the '@' of the engine's own
// names.
bool IsPlainName(std::string_view name, bool engine_names = false);

// Where the member-path pass ends an operand: an operator, a comma or a brace.
bool IsMemberPathBoundary(char c);

// After leading blanks the statement starts with "//".
bool IsCommentStart(std::string_view statement);

// One statement as the run of a text cuts it from `start`: up to the first ';', CR or LF
// outside string literals. A comment ("//" first) runs to its line end, ';' included.
struct statement_cut {
  const char* end;    // the separator, or the end of the text when none follows
  bool comment;       // the statement is a comment
  const char* first;  // the statement without its blanks: [first, last)
  const char* last;
  int32_t code;  // its keyword, and just past it
  const char* after;
};
statement_cut CutStatement(const char* start, const char* end);

// The text is one string literal and nothing else.
bool IsStringLiteral(std::string_view text);

// Whether the quote at `p` (inside [begin, p]) is escaped by an odd run of backslashes.
bool IsEscapedQuote(const char* begin, const char* p);

// Index just past the string literal whose opening quote is text[i]: after its closing
// quote, or the end of the text when it never closes.
size_t LiteralEnd(std::string_view text, size_t i);

// Replaces the escape pairs of a string literal's content.
std::string Unescape(std::string_view content, bool tab_escape, bool line_escape);

// A trimmed literal with its quotes: unescaped, then the first and last character dropped.
std::string UnquoteLiteral(std::string_view literal, bool tab_escape, bool line_escape);

// Splits at separator characters outside double-quoted strings, outside braces and (when
// asked) outside parentheses. Pieces are trimmed; empty pieces are dropped.
std::vector<std::string> SplitTopLevel(std::string_view text, std::string_view separators,
                                       bool count_parens);

// As SplitTopLevel, but braces are not counted, parentheses always are, and each separator
// found becomes a piece of its own.
std::vector<std::string> SplitKeepSeparators(std::string_view text, std::string_view separators);

// Offset of the statement's assignment '=', if it has one.
std::optional<size_t> FindAssignment(std::string_view statement);

// Index of the ')' matching the '(' at text[open], skipping string literals (and braces when
// asked); npos when it does not close.
size_t MatchingParen(std::string_view text, size_t open, bool skip_braces);

// Drops a leading '(' and a trailing ')', each on its own.
std::string_view StripParens(std::string_view text);

// The inside of a leading parenthesised group; none when missing, unmatched or empty.
std::optional<std::string_view> BalancedParens(std::string_view text);

struct block_end {
  std::string_view body;    // from the first non-white character up to the closing keyword
  const char* end_keyword;  // where the closing "end" stands
};

// The body after a block-opening statement and the matching "end", scanning statements
// separated by ';', CR or LF with no regard to strings.
std::optional<block_end> FindBlockEnd(const char* text, const char* text_end);

// The depth change a statement's keyword makes in block scans: +1 for if, for, while,
// switch and foreach; -1 for end; 0 otherwise.
int BlockDepthChange(int32_t code);

// Walks the statements of [begin, end) as block scans do: separators ';', CR, LF, white
// space before each statement skipped. Calls visit(statement_start, keyword_code,
// cursor_after_keyword, statement_end); stops when visit returns false.
template <class Visit>
void ForEachStatement(const char* begin, const char* end, Visit visit) {
  const char* p = begin;
  while (p < end) {
    while (p < end && is_white(*p)) ++p;
    if (p >= end) break;
    const char* stmt_end = p;
    while (stmt_end < end && *stmt_end != ';' && *stmt_end != '\r' && *stmt_end != '\n') ++stmt_end;
    const char* cursor = p;
    int32_t code = KeywordAt(cursor, stmt_end);
    if (!visit(p, code, cursor, stmt_end)) return;
    p = stmt_end < end ? stmt_end + 1 : end;
  }
}

// A decimal whose exponent is signed, such as 1.5e-3: digits, a '.', digits, 'e' or 'E', a
// sign and digits. The sign belongs to the number, not to a subtraction.
bool IsSignedExponentDecimal(std::string_view text);

// Whether the operand of `text` read from `operand_start` is the mantissa of such a decimal
// ("1.5e"), so that the '+' or '-' at `sign` (followed by a digit) continues it.
bool ContinuesExponent(std::string_view text, size_t operand_start, size_t sign);

// Cuts an expression into its parts, in order:
//   visit.operand(raw)    a run of non-operator characters, untrimmed, possibly blank;
//   visit.literal(raw)    the content between a string literal's quotes, still escaped;
//   visit.token(token)    a run of operator characters (operator_token_length).
template <class Visit>
void WalkExpression(std::string_view text, Visit& visit) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  size_t operand_start = i;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      visit.operand(text.substr(operand_start, i - operand_start));
      const size_t end = LiteralEnd(text, i);
      const size_t content_end = (end > i + 1 && text[end - 1] == '"') ? end - 1 : end;
      visit.literal(text.substr(i + 1, content_end - i - 1));
      i = operand_start = end;
      continue;
    }
    if (is_operator_char(c)) {
      if ((c == '+' || c == '-') && ContinuesExponent(text, operand_start, i)) {
        ++i;
        continue;
      }
      visit.operand(text.substr(operand_start, i - operand_start));
      const size_t n = operator_token_length(text, i);
      visit.token(text.substr(i, n));
      i = operand_start = i + n;
      continue;
    }
    ++i;
  }
  visit.operand(text.substr(operand_start));
}

}  // namespace os
