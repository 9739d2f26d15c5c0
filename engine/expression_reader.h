// The expression reader's two readings (expressions.cpp), shared with the templates that
// replay them (templates.cpp): the normalizer and the value-based evaluator, fed by
// WalkExpression.
#pragma once

#include <cassert>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cscript.h"
#include "engine/lexer.h"
#include "platform/text.h"
#include "values/operators.h"

namespace os {

// ---- reading ----
//
// An expression is read twice at most, each time by WalkExpression (lexer.h), which cuts it into
// operands (runs of characters that are no operator characters), string literals and
// operator tokens. The first reading writes the normalized text and looks the names up; it
// alone decides whether the integer calculator takes the expression. Only when it does not
// does the second reading evaluate the values, with the names found by the first. Neither
// reading keeps a list as long as the expression: the normalized text is the one copy.

// The normalized text only decides whether the integer calculator takes the expression, and
// that needs every character only while they are digits, operators and blanks. A string
// operand is appended up to its first other character, so that an expression on long texts
// does not copy them all once more.
inline void append_operand_text(std::string& out, const char* text) {
  const char* p = text;
  while (*p && (is_digit(*p) || is_operator_char(*p) || is_blank(*p))) ++p;
  out.append(text, *p ? p + 1 : p);
}

// Operands that may name a variable; a digit first never does.
inline bool may_be_name(std::string_view operand) {
  return !operand.empty() && !is_digit(operand[0]);
}

// An operand that names no variable, written as the normalized text has it: a hexadecimal
// number in decimal.
inline std::string constant_text(std::string_view operand) {
  std::string text(operand);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    int64_t n = 0;
    if (platform::str_to_int64_ex(text, n)) text = std::to_string(n);
  }
  return text;
}

// The first reading: the normalized text, and the holder of every operand that may be a name
// (null where no variable has that name), in order.
struct normalizer {
  CScript& engine;
  std::string text;
  std::deque<value_ref> names;  // grows in chunks: no doubling of a long list

  void operand(std::string_view raw) {
    const std::string_view operand = trim(raw);
    if (operand.empty()) return;
    if (may_be_name(operand)) {
      const std::string name(operand);
      bool found = false;
      value_ref& holder = engine.Lookup(name.c_str(), found);
      if (found) {
        value_ref shared = holder;
        if (shared && shared->is_string())
          append_operand_text(text, shared->text_ptr());
        else
          text += to_text(shared);
        names.push_back(shared ? shared : new_value());
        return;
      }
      names.emplace_back();
    }
    text += constant_text(operand);
  }
  void literal(std::string_view raw) {
    text += Unescape(raw, engine.tab_escape(), engine.line_escape());
  }
  void token(std::string_view token) { text += token; }
};

// The second reading: the value-based evaluator, applying each operator as soon as the
// precedence rules release it.
// Feeds one operator token to a calculator. A '+' or '-' where no operand stands before it
// (first in the text, or after an operator or '(') is a sign of the operand that follows, as
// the integer calculator reads it too; a token such as "*-" is the operator and such a sign.
template <class Calculator>
void push_operator_token(std::string_view token, bool& after_operand, Calculator& calc) {
  op_code op = operator_from_text(token);
  const char last = token.back();
  if (op == op_code::none && token.size() > 1 && (last == '+' || last == '-')) {
    const op_code head = operator_from_text(token.substr(0, token.size() - 1));
    if (head != op_code::none) {
      calc.push(head);
      after_operand = false;
      token = token.substr(token.size() - 1);
      op = operator_from_text(token);
    }
  }
  if (!after_operand && (op == op_code::add || op == op_code::sub)) {
    if (op == op_code::sub) calc.push(op_code::negate);
    return;
  }
  calc.push(op);
  after_operand = op == op_code::close;
}

struct value_evaluator {
  value_evaluator(CScript& e, std::deque<value_ref>& found) : engine(e), names(found) {}
  CScript& engine;
  std::deque<value_ref>& names;
  size_t next_name = 0;
  std::vector<value_ref> stack;
  operator_reader<value_evaluator> calc{*this};
  // The last thing read was an operand or a ')': a '+' or '-' now is an operator, not a sign.
  bool after_operand = false;

  void operand(std::string_view raw) {
    const std::string_view operand = trim(raw);
    if (operand.empty()) return;
    after_operand = true;
    if (may_be_name(operand)) {
      assert(next_name < names.size());
      value_ref& named = names[next_name++];
      if (named) {
        stack.push_back(std::move(named));
        return;
      }
    }
    const std::string text = constant_text(operand);
    value_ref v = new_value();
    if (IsSignedExponentDecimal(text))
      v->set_double(parse_double(text.c_str()));
    else
      v->set_text(text.c_str());
    stack.push_back(std::move(v));
  }
  void literal(std::string_view raw) {
    value_ref v = new_value();
    v->set_raw_text(Unescape(raw, engine.tab_escape(), engine.line_escape()).c_str());
    stack.push_back(std::move(v));
    after_operand = true;
  }
  void token(std::string_view token) { push_operator_token(token, after_operand, calc); }
  void apply(op_code op) {
    if (op == op_code::bang) {
      if (!stack.empty()) stack.back() = NotOp(*stack.back());
    } else if (op == op_code::negate) {
      if (!stack.empty()) stack.back() = NegateOp(stack.back());
    } else if (info(op).operands == 2 && stack.size() >= 2) {
      value_ref right = std::move(stack.back());
      stack.pop_back();
      if (!append_to_unshared_text(stack.back(), op, *right))
        stack.back() = BinaryOp(*stack.back(), op, *right);
    }
  }
  value_ref result() {
    calc.finish();
    return stack.empty() ? new_value() : stack.back();
  }

  // A text made while evaluating, which no name holds, grows in place when another text is
  // added to it and it stays a text whatever follows (its first character is none a number
  // can start with): long sums of texts are then linear. The result is BinaryOp's.
  static bool append_to_unshared_text(value_ref& left, op_code op, const _variant_& right) {
    if (op != op_code::add || !left.unique() || !left->is_string()) return false;
    const char* text = left->text_ptr();
    const char first = text ? *text : '\0';
    if (first == '\0' || is_digit(first) || is_blank(first) || first == '-' || first == '.')
      return false;
    if (const char* more = right.text_ptr()) {
      left->append_text(more, std::strlen(more));
    } else {
      const std::string text_form = right.to_text();
      left->append_text(text_form.data(), text_form.size());
    }
    return true;
  }
};

// Whether the normalized text goes to the integer calculator: digits, operators and blanks,
// not one operator alone.
bool takes_integer_path(const std::string& normalized);

// The value of an expression that is not a single name or literal, read as it comes.
value_ref evaluate_expression(CScript& engine, std::string_view text);

}  // namespace os
