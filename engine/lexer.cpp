/*
 * Splits script text into statements, finds each one's leading keyword and handles double-quoted
 * literals. CutStatement and ForEachStatement cut statements at ';', CR or LF and read a keyword
 * with KeywordAt; FindBlockEnd counts block depth over those statements to find the closing "end".
 * The splitting, assignment and parenthesis helpers skip literal contents through LiteralEnd or
 * quote_tracker, so separators inside strings never count. Every quote test treats a quote as
 * escaped only after an odd run of backslashes (IsEscapedQuote).
 */
#include "engine/lexer.h"

#include <cstring>

#include "values/nocase_string.h"

namespace os {
namespace {

struct keyword_entry {
  std::string_view word;
  int32_t code;
};

constexpr keyword_entry kKeywords[] = {
    {"import", kImport}, {"if", kIf},         {"elseif", kElseIf},     {"else", kElse},
    {"func", kFunc},     {"then", kThen},     {"end", kEnd},           {"local", kLocal},
    {"return", kReturn}, {"for", kFor},       {"break", kBreak},       {"continue", kContinue},
    {"while", kWhile},   {"switch", kSwitch}, {"case", kCase},         {"foreach", kForeach},
    {"goto", kGoto},     {"class", kClass},   {"endclass", kEndClass},
};

// Lets KeywordAt reject a long letter run without scanning the table: "continue" and "endclass"
// make this 8.
constexpr size_t longest_keyword() {
  size_t n = 0;
  for (const keyword_entry& k : kKeywords) n = k.word.size() > n ? k.word.size() : n;
  return n;
}

// The end of the text counts as a keyword boundary, so a statement that is just "end" still
// matches.
bool ends_keyword(const char* p, const char* end) {
  if (p >= end) return true;
  return ends_keyword_char(*p);
}

}  // namespace

// The cursor moves only on a match. Example: "  End;" skips the blanks, reads the letters "End",
// matches kEnd regardless of case and leaves the cursor on ';'. A letter run that
// ends_keyword_char does not accept as its end gives kNoKeyword, with the cursor unchanged.
int32_t KeywordAt(const char*& cursor, const char* end) {
  const char* p = cursor;
  while (p < end && is_blank(*p)) ++p;
  const char* word = p;
  while (p < end && is_letter(*p)) ++p;
  if (p == word || !ends_keyword(p, end)) return kNoKeyword;
  if (static_cast<size_t>(p - word) > longest_keyword()) return kNoKeyword;
  std::string_view w(word, p - word);
  for (const keyword_entry& k : kKeywords) {
    if (w.size() == k.word.size() && equals_nocase(w, k.word)) {
      cursor = p;
      return k.code;
    }
  }
  return kNoKeyword;
}

// Examples: "x1" and "_a" pass; "1x", "" and "_" fail; "a@b" passes only with engine_names.
bool IsPlainName(std::string_view name, bool engine_names) {
  if (name.empty() || is_digit(name[0]) || name == "_") return false;
  for (char c : name)
    if (!(char_is(c, kCharLetter | kCharDigit) || c == '_' || (engine_names && c == '@')))
      return false;
  return true;
}

bool IsMemberPathBoundary(char c) {
  return is_member_path_boundary(c);
}

bool IsCommentStart(std::string_view statement) {
  size_t i = 0;
  while (i < statement.size() && is_blank(statement[i])) ++i;
  // Needs two characters after the blanks, so a lone "/" is not a comment.
  return statement.size() >= i + 2 && statement[i] == '/' && statement[i + 1] == '/';
}

// The initial values are placeholders that are all overwritten below. A quote toggles the string
// state unless it is escaped, so separators inside literals are skipped. Example: for `// a; b`
// followed by LF and "x", the ';' is found first, the text before it starts with "//", and the
// scan runs on to the LF, so the whole comment line is one statement.
statement_cut CutStatement(const char* start, const char* end) {
  statement_cut cut{end, false, start, end, kNoKeyword, start};
  bool in_string = false;
  const char* scan = start;
  for (; scan < end; ++scan) {
    const char c = *scan;
    if (c == '"') {
      if (scan == start)
        in_string = true;
      else if (!IsEscapedQuote(start, scan))
        in_string = !in_string;
      continue;
    }
    if (in_string || (c != ';' && c != '\r' && c != '\n')) continue;
    cut.comment = IsCommentStart(std::string_view(start, scan - start));
    // A ';' inside a comment does not end it.
    if (cut.comment && c == ';')
      while (scan < end && *scan != '\r' && *scan != '\n') ++scan;
    break;
  }
  // No separator was found, so the whole rest of the text is the statement, and it is tested for a
  // comment here.
  if (scan >= end) cut.comment = IsCommentStart(std::string_view(start, end - start));
  cut.end = scan;
  const char* first = start;
  while (first < scan && is_blank(*first)) ++first;
  const char* last = scan;
  while (last > first && is_blank(last[-1])) --last;
  cut.first = first;
  cut.last = last;
  cut.after = first;
  // The keyword search stops at `last`, so trailing blanks never hide the keyword boundary.
  // `after` stays at `first` when there is no keyword.
  cut.code = KeywordAt(cut.after, last);
  return cut;
}

// Counts the backslashes just before p but never steps before `begin`. Example: one backslash
// escapes the quote; two leave it unescaped, because they escape each other.
bool IsEscapedQuote(const char* begin, const char* p) {
  size_t backslashes = 0;
  while (p > begin && p[-1] == '\\') {
    --p;
    ++backslashes;
  }
  return backslashes % 2 == 1;
}

size_t LiteralEnd(std::string_view text, size_t i) {
  for (size_t j = i + 1; j < text.size(); ++j)
    if (text[j] == '"' && !IsEscapedQuote(text.data() + i + 1, text.data() + j)) return j + 1;
  return text.size();
}

// Leading white space and trailing blanks, CR and LF are ignored. The text must start and end with
// a quote that is not escaped, and no quote in between may be unescaped. Example: `"a" + "b"`
// fails because the quote after `a` ends the first literal.
bool IsStringLiteral(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && is_white(text[first])) ++first;
  size_t last = text.size();
  while (last > first &&
         (is_blank(text[last - 1]) || text[last - 1] == '\r' || text[last - 1] == '\n'))
    --last;
  if (last - first < 2 || text[first] != '"' || text[last - 1] != '"') return false;
  const char* base = text.data();
  if (IsEscapedQuote(base + first + 1, base + last - 1)) return false;
  for (size_t i = first + 1; i + 1 < last; ++i)
    if (text[i] == '"' && !IsEscapedQuote(base + first + 1, base + i)) return false;
  return true;
}

}  // namespace os

namespace os {

// r and n are replaced only with line_escape, t only with tab_escape; a quote, a backslash and '/'
// are always replaced. Any other pair keeps its backslash, and the next character is read on its
// own in the next pass. A lone trailing backslash is copied as it is.
std::string Unescape(std::string_view content, bool tab_escape, bool line_escape) {
  std::string out;
  out.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (c != '\\' || i + 1 >= content.size()) {
      out += c;
      continue;
    }
    char next = content[i + 1];
    char replaced = 0;
    switch (next) {
      case 'r':
        if (line_escape) replaced = '\r';
        break;
      case 'n':
        if (line_escape) replaced = '\n';
        break;
      case 't':
        if (tab_escape) replaced = '\t';
        break;
      case '"':
        replaced = '"';
        break;
      case '\\':
        replaced = '\\';
        break;
      case '/':
        replaced = '/';
        break;
      default:
        break;
    }
    if (replaced) {
      out += replaced;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnquoteLiteral(std::string_view literal, bool tab_escape, bool line_escape) {
  // The text is unescaped first, and then its first and last characters are dropped. Anything
  // shorter than two characters gives an empty string.
  std::string text = Unescape(literal, tab_escape, line_escape);
  if (text.size() < 2) return {};
  return text.substr(1, text.size() - 2);
}

namespace {

// Tracks double-quoted strings while scanning: call for each character in order.
struct quote_tracker {
  bool in_string = false;
  const char* string_start = nullptr;
  void step(const char* text, const char* p) {
    if (*p != '"') return;
    if (!in_string) {
      in_string = true;
      // The escape count for the closing quote starts after the opening quote, so backslashes
      // before the literal are never counted.
      string_start = p + 1;
    } else if (!IsEscapedQuote(string_start ? string_start : text, p)) {
      in_string = false;
    }
  }
};

void push_piece(std::vector<std::string>& out, std::string_view piece) {
  piece = trim(piece);
  if (!piece.empty()) out.emplace_back(piece);
}

}  // namespace

// The `c == '"'` check also skips the closing quote, which step has already turned out of string
// mode. Example: `a, {b, c}, "d,e"` split at "," gives `a`, `{b, c}` and `"d,e"`. Counts may drop
// below zero after a stray closer, and splitting still goes on then.
std::vector<std::string> SplitTopLevel(std::string_view text, std::string_view separators,
                                       bool count_parens) {
  std::vector<std::string> out;
  quote_tracker quotes;
  int braces = 0, parens = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    quotes.step(text.data(), text.data() + i);
    if (quotes.in_string || c == '"') continue;
    if (c == '{')
      ++braces;
    else if (c == '}')
      --braces;
    else if (count_parens && c == '(')
      ++parens;
    else if (count_parens && c == ')')
      --parens;
    else if (braces <= 0 && parens <= 0 && separators.find(c) != std::string_view::npos) {
      push_piece(out, text.substr(start, i - start));
      start = i + 1;
    }
  }
  push_piece(out, text.substr(start));
  return out;
}

// Example: "x={1,2}" with ",{}" gives "x=", "{", "1", ",", "2", "}".
std::vector<std::string> SplitKeepSeparators(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  quote_tracker quotes;
  int parens = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    quotes.step(text.data(), text.data() + i);
    if (quotes.in_string || c == '"') continue;
    if (c == '(')
      ++parens;
    else if (c == ')')
      --parens;
    else if (parens <= 0 && separators.find(c) != std::string_view::npos) {
      push_piece(out, text.substr(start, i - start));
      out.emplace_back(1, c);
      start = i + 1;
    }
  }
  push_piece(out, text.substr(start));
  return out;
}

// Text inside brackets is skipped, so in "t[a==b] = 1" the '=' found is the one at 9. Before the
// '=', only names, digits (not first), blanks, commas and dots may appear; anything else means
// there is no assignment. An '=' with an operator character before it, or followed by another '=',
// is a comparison. Example: "a, b = 1, 2" gives 5.
std::optional<size_t> FindAssignment(std::string_view s) {
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '[') {
      ++depth;
      continue;
    }
    if (c == ']') {
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    if (c == '=') {
      if (i == 0 || is_operator_char(s[i - 1])) return std::nullopt;
      if (i + 1 < s.size() && s[i + 1] == '=') return std::nullopt;
      return i;
    }
    if (is_blank(c) || c == ',' || c == '.') continue;
    if (is_digit(c)) {
      if (i == 0) return std::nullopt;
      continue;
    }
    if (is_name_char(c)) continue;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string_view StripParens(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && is_blank(text[b])) ++b;
  size_t e = text.size();
  while (e > b && is_white(text[e - 1])) --e;
  // The two sides are checked separately, so "(a) + (b)" gives "a) + (b".
  if (b < e && text[b] == '(') ++b;
  if (e > b && text[e - 1] == ')') --e;
  return text.substr(b, e - b);
}

// Only the first group counts: "(a)(b)" gives "a", and "()" gives none. Quotes are not treated
// specially, so a ')' inside a literal ends the group.
std::optional<std::string_view> BalancedParens(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && is_white(text[b])) ++b;
  if (b >= text.size() || text[b] != '(') return std::nullopt;
  int depth = 0;
  for (size_t i = b; i < text.size(); ++i) {
    if (text[i] == '(')
      ++depth;
    else if (text[i] == ')' && --depth == 0) {
      if (i == b + 1) return std::nullopt;
      return text.substr(b + 1, i - b - 1);
    }
  }
  return std::nullopt;
}

int BlockDepthChange(int32_t code) {
  switch (code) {
    case kIf:
    case kFor:
    case kWhile:
    case kSwitch:
    case kForeach:
      return 1;
    case kEnd:
      return -1;
    default:
      return 0;
  }
}

std::optional<block_end> FindBlockEnd(const char* text, const char* text_end) {
  const char* body = text;
  while (body < text_end && is_white(*body)) ++body;
  // Depth starts at 1 for the block whose body this is. Example: the body "if c", "x=1", "end",
  // "end" on separate lines raises the depth to 2 at "if", drops it back at the first "end", and
  // stops at the second one.
  int depth = 1;
  std::optional<block_end> found;
  ForEachStatement(body, text_end, [&](const char* start, int32_t code, const char*, const char*) {
    if (code == kEnd && depth == 1) {
      found = block_end{std::string_view(body, start - body), start};
      return false;
    }
    depth += BlockDepthChange(code);
    return true;
  });
  return found;
}

// Counting starts on text[open], so that '(' makes the depth 1. Literals are jumped over whole.
// With skip_braces, parentheses inside braces are ignored. Example: in f(a, {g(1)}, ")") with open
// 1, the answer is the last index.
size_t MatchingParen(std::string_view text, size_t open, bool skip_braces) {
  int depth = 0, braces = 0;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      i = LiteralEnd(text, i) - 1;
      continue;
    }
    if (skip_braces && c == '{')
      ++braces;
    else if (skip_braces && c == '}')
      --braces;
    else if (braces <= 0 && c == '(')
      ++depth;
    else if (braces <= 0 && c == ')' && --depth == 0)
      return i;
  }
  return std::string_view::npos;
}

// A decimal whose exponent is signed, such as 1.5e-3: digits, a '.', digits, 'e' or 'E', a
// sign and digits. The sign belongs to the number, not to a subtraction.
bool IsSignedExponentDecimal(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && is_digit(t[i])) ++i;
  if (i == 0 || i >= t.size() || t[i] != '.') return false;
  ++i;
  while (i < t.size() && is_digit(t[i])) ++i;
  // At least one digit must follow the sign. The digits after '.' may be missing, so "1.e+2"
  // passes, but ".5e-3" fails at the first test.
  if (i + 2 >= t.size() || (t[i] != 'e' && t[i] != 'E') || (t[i + 1] != '+' && t[i + 1] != '-'))
    return false;
  for (i += 2; i < t.size(); ++i)
    if (!is_digit(t[i])) return false;
  return true;
}

// Whether the operand read so far is the mantissa of such a decimal ("1.5e"), so that the
// '+' or '-' at `sign` (followed by a digit) continues it.
bool ContinuesExponent(std::string_view text, size_t operand_start, size_t sign) {
  // Appending "+1" makes the mantissa into a full signed-exponent decimal, so the full check can
  // be used. Example: in "2*1.5e-3" with the operand starting at 2 and the sign at 6, "1.5e"
  // becomes "1.5e+1", which passes.
  if (sign + 1 >= text.size() || !is_digit(text[sign + 1])) return false;
  std::string_view mantissa = trim(text.substr(operand_start, sign - operand_start));
  std::string probe(mantissa);
  probe += "+1";
  return IsSignedExponentDecimal(probe);
}

}  // namespace os
