// The operators of script expressions, in one table: each operator's text, precedence and
// number of operands, with its integer and its value implementation. The expression reader
// turns text into these codes; everything that computes lives here, with the values.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "values/char_class.h"
#include "values/variant.h"

namespace os {

enum class op_code : uint8_t {
  none,  // a run of operator characters that is no operator: carried along, does nothing
  open,
  close,
  bang,
  negate,  // a sign in front of an operand (never read from text as such)
  mul,
  div,
  mod,
  add,
  sub,
  shr,
  shl,
  gt,
  lt,
  eq,
  ne,
  ge,
  le,
  bit_and,
  bit_xor,
  bit_or,
  logic_and,
  logic_or,
};

struct operator_info {
  std::string_view text;
  int precedence;  // higher binds tighter; 0 for none
  int operands;    // 0, 1 or 2
};

const operator_info& info(op_code op);

// The operator a token of operator characters names; op_code::none for any other run.
op_code operator_from_text(std::string_view token);

// Length of the operator token that starts at text[i]: '(' and ')' stand alone, so does a
// '!' not followed by '='; other runs of operator characters go together up to one of those.
size_t operator_token_length(std::string_view text, size_t i);

// Operator characters (! % & ( ) * + - / < = > ^ |) are a class of values/char_class.h.

// Operator precedence reading of one expression (shunting-yard), evaluated as it is read:
// operators wait on a stack until an operator of no higher precedence, a ')' or the end
// hands them to the machine, which applies each to its own stack of operands. The machine
// sees operands and operators in reverse Polish order, so only the waiting operators and
// the pending operands are held, never a queue as long as the expression.
//   machine.apply(op_code) applies an operator to the operands pushed so far.
template <class Machine>
struct operator_reader {
  explicit operator_reader(Machine& m) : machine(m) {}
  Machine& machine;
  std::vector<op_code> stack;

  void push(op_code op) {
    if (op == op_code::open || op == op_code::negate) {
      stack.push_back(op);  // a sign applies to what follows it: it moves nothing out
    } else if (op == op_code::close) {
      while (!stack.empty() && stack.back() != op_code::open) pop();
      if (!stack.empty()) stack.pop_back();
    } else {
      const int p = info(op).precedence;
      while (!stack.empty() && stack.back() != op_code::open && info(stack.back()).precedence >= p)
        pop();
      stack.push_back(op);
    }
  }
  void finish() {
    while (!stack.empty()) pop();
  }

 private:
  void pop() {
    const op_code op = stack.back();
    stack.pop_back();
    machine.apply(op);
  }
};

// 64-bit integer arithmetic over a text of digits and operators, without blanks. A '+' or
// '-' first or after anything but a digit or ')' is a sign of the digits after it.
int64_t IntegerCalc(std::string_view text);

// IntegerCalc in two halves: the steps a text's shape asks for, in reverse Polish order, and
// their run with the numbers of the text's digit runs (in order). The steps depend only on
// which characters are digits, so one compiled shape serves every text of that shape.
struct integer_program {
  static constexpr uint32_t kOperator = 0xFFFFFFFF;
  static constexpr uint32_t kAddedZero = 0xFFFFFFFE;  // the 0 of a sign's (0-n)
  struct step {
    op_code op;
    uint32_t source;  // a digit run's number, kAddedZero, or kOperator for `op`
  };
  std::vector<step> steps;
  uint32_t numbers = 0;     // digit runs in the text
  bool gives_zero = false;  // a text with a blank
  // One operator (not '!') between two digit runs, the commonest shape, run without steps.
  bool binary = false;
};
integer_program CompileIntegerCalc(std::string_view text);
int64_t RunIntegerProgram(const integer_program& program, const int64_t* numbers);

// The value operators.
value_ref BinaryOp(const _variant_& left, op_code op, const _variant_& right);
value_ref BinaryOp(const _variant_& left, std::string_view op, const _variant_& right);
value_ref NotOp(const _variant_& value);
// A '-' sign: a number is subtracted from 0 (as the integer path computes it); any other
// value is left as it is. The holder is returned when nothing changes.
value_ref NegateOp(const value_ref& value);

// -1, 0 or 1; texts of digits and dots compare as versions.
int CompareText(const char* a, const char* b);

}  // namespace os
