// The characters of script text, classified once (one table, as Tcl's core does): every
// reader of script text (the lexer, the statement and expression readers, the operator
// reader) asks this table instead of listing characters of its own, so that what a name,
// an operator or a boundary is cannot differ from one reader to the next.
#pragma once

#include <array>
#include <cstdint>

namespace os {

enum char_class : uint16_t {
  kCharBlank = 1 << 0,       // ' ', '\t'
  kCharLineEnd = 1 << 1,     // '\r', '\n'
  kCharDigit = 1 << 2,       // '0'..'9'
  kCharLetter = 1 << 3,      // 'a'..'z', 'A'..'Z'
  kCharNameMark = 1 << 4,    // '_', '#', '$', ':', '@': name characters besides letters, digits
  kCharOperator = 1 << 5,    // ! % & ( ) * + - / < = > ^ |
  kCharComma = 1 << 6,       // ','
  kCharBrace = 1 << 7,       // '{', '}'
  kCharBracket = 1 << 8,     // '[', ']'
  kCharQuote = 1 << 9,       // '"'
  kCharOpenParen = 1 << 10,  // '(' (an operator character too)
  kCharSemicolon = 1 << 11,  // ';'
  kCharNul = 1 << 12,        // '\0'
};

namespace char_table_detail {

constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> t{};
  auto mark = [&t](const char* chars, uint16_t bit) {
    for (const char* p = chars; *p; ++p) t[static_cast<unsigned char>(*p)] |= bit;
  };
  mark(" \t", kCharBlank);
  mark("\r\n", kCharLineEnd);
  mark("0123456789", kCharDigit);
  mark("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", kCharLetter);
  mark("_#$:@", kCharNameMark);
  mark("!%&()*+-/<=>^|", kCharOperator);
  mark(",", kCharComma);
  mark("{}", kCharBrace);
  mark("[]", kCharBracket);
  mark("\"", kCharQuote);
  mark("(", kCharOpenParen);
  mark(";", kCharSemicolon);
  t[0] |= kCharNul;
  return t;
}

inline constexpr std::array<uint16_t, 256> kTable = make_table();

}  // namespace char_table_detail

// Whether `c` is in any of the classes of `mask`.
constexpr bool char_is(char c, uint16_t mask) {
  return (char_table_detail::kTable[static_cast<unsigned char>(c)] & mask) != 0;
}

// The readers' names for the classes they use.
constexpr bool is_blank(char c) {
  return char_is(c, kCharBlank);
}
constexpr bool is_white(char c) {
  return char_is(c, kCharBlank | kCharLineEnd);
}
constexpr bool is_digit(char c) {
  return char_is(c, kCharDigit);
}
constexpr bool is_letter(char c) {
  return char_is(c, kCharLetter);
}
// A character of a name as the lexer reads one: letters, digits and _ # $ : @.
constexpr bool is_name_char(char c) {
  return char_is(c, kCharLetter | kCharDigit | kCharNameMark);
}
constexpr bool is_operator_char(char c) {
  return char_is(c, kCharOperator);
}
// A character of a word the call pass reads before '(' (a name, a member path, a number):
// anything but an operator, white space, a comma, a quote, a brace or a bracket.
constexpr bool is_word_char(char c) {
  return !char_is(c, kCharOperator | kCharBlank | kCharLineEnd | kCharComma | kCharQuote |
                         kCharBrace | kCharBracket);
}
// Where a host call's operand ends: an operator, a comma, a bracket or a brace.
constexpr bool is_host_boundary(char c) {
  return char_is(c, kCharOperator | kCharComma | kCharBracket | kCharBrace);
}
// Where the member-path pass ends an operand: an operator, a comma or a brace.
constexpr bool is_member_path_boundary(char c) {
  return char_is(c, kCharOperator | kCharComma | kCharBrace);
}
// What may follow a keyword: white space, '(', ';' or the end of the text.
constexpr bool ends_keyword_char(char c) {
  return char_is(c, kCharBlank | kCharLineEnd | kCharOpenParen | kCharSemicolon | kCharNul);
}

}  // namespace os
