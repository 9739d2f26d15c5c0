#include "engine/lexer.h"

#include <cstring>

#include "values/nocase_string.h"

namespace os {
namespace {

struct keyword_entry {
  const char* word;
  int32_t code;
};

const keyword_entry kKeywords[] = {
    {"import", kImport}, {"if", kIf},       {"elseif", kElseIf},     {"else", kElse},
    {"func", kFunc},     {"then", kThen},   {"end", kEnd},           {"local", kLocal},
    {"return", kReturn}, {"for", kFor},     {"break", kBreak},       {"continue", kContinue},
    {"while", kWhile},   {"switch", kSwitch}, {"case", kCase},       {"foreach", kForeach},
    {"goto", kGoto},     {"class", kClass}, {"endclass", kEndClass},
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ends_keyword(const char* p, const char* end) {
  if (p >= end) return true;
  char c = *p;
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ';' || c == '\0';
}

}  // namespace

int32_t KeywordAt(const char*& cursor, const char* end) {
  const char* p = cursor;
  while (p < end && is_blank(*p)) ++p;
  const char* word = p;
  while (p < end && is_letter(*p)) ++p;
  if (p == word || !ends_keyword(p, end)) return kNoKeyword;
  std::string_view w(word, p - word);
  for (const keyword_entry& k : kKeywords) {
    if (w.size() == std::strlen(k.word) && equals_nocase(w, k.word)) {
      cursor = p;
      return k.code;
    }
  }
  return kNoKeyword;
}

bool IsCommentStart(std::string_view statement) {
  size_t i = 0;
  while (i < statement.size() && is_blank(statement[i])) ++i;
  return statement.size() >= i + 2 && statement[i] == '/' && statement[i + 1] == '/';
}

bool IsEscapedQuote(const char* begin, const char* p) {
  size_t backslashes = 0;
  while (p > begin && p[-1] == '\\') {
    --p;
    ++backslashes;
  }
  return backslashes % 2 == 1;
}

bool IsStringLiteral(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && is_white(text[first])) ++first;
  size_t last = text.size();
  while (last > first && (is_blank(text[last - 1]) || text[last - 1] == '\r' ||
                          text[last - 1] == '\n'))
    --last;
  if (last - first < 2 || text[first] != '"' || text[last - 1] != '"') return false;
  const char* base = text.data();
  if (IsEscapedQuote(base + first + 1, base + last - 1)) return false;
  for (size_t i = first + 1; i + 1 < last; ++i)
    if (text[i] == '"' && !IsEscapedQuote(base + first + 1, base + i)) return false;
  return true;
}

}  // namespace os
