/*
 * Evaluates the script's operators. A table indexed by op_code holds each operator's text and two
 * numbers. An integer calculator rewrites signs, reads a text such as "(0-5)*3" in reverse Polish
 * order and runs it on a small stack; in it, arithmetic wraps and division or remainder by zero
 * gives 0. The same text can be computed at once with IntegerCalc, or compiled once with
 * CompileIntegerCalc and then run by RunIntegerProgram with numbers the caller supplies each time.
 * BinaryOp applies an operator to two values according to their kinds.
 */
#include "values/operators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "values/limits.h"

namespace os {
namespace {

// Indexed by op_code.
constexpr operator_info kOperators[] = {
    {"", 0, 0},   {"(", 100, 0}, {")", 100, 0}, {"!", 22, 1}, {"-", 22, 1}, {"*", 16, 2},
    {"/", 16, 2}, {"%", 16, 2},  {"+", 15, 2},  {"-", 15, 2}, {">>", 9, 2}, {"<<", 9, 2},
    {">", 8, 2},  {"<", 8, 2},   {"==", 8, 2},  {"!=", 8, 2}, {">=", 8, 2}, {"<=", 8, 2},
    {"&", 7, 2},  {"^", 6, 2},   {"|", 5, 2},   {"&&", 3, 2}, {"||", 2, 2},
};
// The table has one row per op_code, from none through logic_or, in op_code order, because info
// indexes it by the code's value. An op_code added without a row at the same position fails to
// compile here.
static_assert(sizeof(kOperators) / sizeof(kOperators[0]) ==
              static_cast<size_t>(op_code::logic_or) + 1);

// ---- integer arithmetic ----

int64_t wrap_add(int64_t a, int64_t b) {
  // Adding as unsigned wraps in two's complement without signed overflow, so INT64_MAX + 1 gives
  // INT64_MIN. wrap_sub and wrap_mul work the same way.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Signed quotient and remainder that never trap: the smallest value divided by -1 wraps.
int64_t safe_div(int64_t a, int64_t b) {
  // INT64_MIN / -1 would overflow and can trap; 0 - a wraps instead, so that division gives
  // INT64_MIN. A zero divisor is not handled here: callers check b first.
  if (b == -1) return wrap_sub(0, a);
  return a / b;
}
int64_t safe_mod(int64_t a, int64_t b) {
  // Any value modulo -1 is 0. Answering directly keeps INT64_MIN % -1 from trapping.
  return b == -1 ? 0 : a % b;
}

int64_t shift_right_signed(int64_t a, int64_t count) {
  // Only the low 8 bits of the count are used, and counts from 64 to 255 fill with the sign. For
  // example, a >> 70 gives -1 for a negative a and 0 otherwise, while a count of 257 reads as 1.
  unsigned n = static_cast<unsigned>(count & 0xFF);
  if (n >= 64) return a < 0 ? -1 : 0;
  return a >> n;
}
uint64_t shift_left(uint64_t a, int64_t count) {
  unsigned n = static_cast<unsigned>(count & 0xFF);
  // In C++, shifting by 64 or more is undefined, so such counts give 0 here: 1 << 65 gives 0, and
  // 1 << 257 gives 2.
  return n >= 64 ? 0 : a << n;
}
uint64_t shift_right_unsigned(uint64_t a, int64_t count) {
  unsigned n = static_cast<unsigned>(count & 0xFF);
  return n >= 64 ? 0 : a >> n;
}

template <class T>
int64_t compare_result(op_code op, T l, T r) {
  // Gives 1 or 0. Every op other than gt, lt, ge, le and eq falls to the default and is read as
  // ne, so callers must pass only comparisons.
  switch (op) {
    case op_code::gt:
      return l > r;
    case op_code::lt:
      return l < r;
    case op_code::ge:
      return l >= r;
    case op_code::le:
      return l <= r;
    case op_code::eq:
      return l == r;
    default:
      return l != r;
  }
}

bool is_comparison(op_code op) {
  // Relies on gt, lt, eq, ne, ge and le lying in one range of op_code, as the table order shows.
  return op >= op_code::gt && op <= op_code::le;
}

// Codes that are neither a case below nor a comparison set ok false and give 0; none, open, close
// and bang are among them. Division and remainder by zero give 0 with ok true. The logical
// operators give 0 or 1.
int64_t integer_op(op_code op, int64_t l, int64_t r, bool& ok) {
  ok = true;
  switch (op) {
    case op_code::add:
      return wrap_add(l, r);
    case op_code::sub:
      return wrap_sub(l, r);
    case op_code::mul:
      return wrap_mul(l, r);
    case op_code::div:
      return r == 0 ? 0 : safe_div(l, r);
    case op_code::mod:
      return r == 0 ? 0 : safe_mod(l, r);
    case op_code::logic_and:
      return (l != 0) && (r != 0);
    case op_code::logic_or:
      return (l != 0) || (r != 0);
    case op_code::bit_and:
      return l & r;
    case op_code::bit_or:
      return l | r;
    case op_code::bit_xor:
      return l ^ r;
    case op_code::shr:
      return shift_right_signed(l, r);
    case op_code::shl:
      // The shift works on the unsigned bits and casts back, so 1 << 63 gives INT64_MIN and counts
      // past 63 give 0.
      return static_cast<int64_t>(shift_left(static_cast<uint64_t>(l), r));
    default:
      if (is_comparison(op)) return compare_result(op, l, r);
      ok = false;
      return 0;
  }
}

}  // namespace

const operator_info& info(op_code op) {
  // op must lie within the table, from none through logic_or.
  return kOperators[static_cast<size_t>(op)];
}

op_code operator_from_text(std::string_view token) {
  // A lone '-' maps to sub and a lone '!' to bang. Two-character tokens are matched against the
  // table's texts. Any other text, '=' alone included, gives none.
  switch (token.size()) {
    case 1:
      switch (token[0]) {
        case '(':
          return op_code::open;
        case ')':
          return op_code::close;
        case '!':
          return op_code::bang;
        case '*':
          return op_code::mul;
        case '/':
          return op_code::div;
        case '%':
          return op_code::mod;
        case '+':
          return op_code::add;
        case '-':
          return op_code::sub;
        case '>':
          return op_code::gt;
        case '<':
          return op_code::lt;
        case '&':
          return op_code::bit_and;
        case '^':
          return op_code::bit_xor;
        case '|':
          return op_code::bit_or;
        default:
          return op_code::none;
      }
    case 2:
      for (op_code op : {op_code::shr, op_code::shl, op_code::eq, op_code::ne, op_code::ge,
                         op_code::le, op_code::logic_and, op_code::logic_or})
        if (info(op).text == token) return op;
      return op_code::none;
    default:
      return op_code::none;
  }
}

size_t operator_token_length(std::string_view text, size_t i) {
  // Gives the length of the operator token at i, and i must be inside text. A parenthesis, or a
  // '!' not followed by '=', is one character. Otherwise the run takes each following character
  // is_operator_char accepts, stopping before a parenthesis or a lone '!'. So "!=" stays one
  // token, while in "!(" the '!' stands alone.
  char c = text[i];
  if (c == '(' || c == ')') return 1;
  auto lone_bang = [&](size_t k) {
    return text[k] == '!' && (k + 1 >= text.size() || text[k + 1] != '=');
  };
  if (lone_bang(i)) return 1;
  size_t j = i + 1;
  while (j < text.size() && is_operator_char(text[j]) && text[j] != '(' && text[j] != ')' &&
         !lone_bang(j))
    ++j;
  return j - i;
}

namespace {

// Reads an integer calculation, handing the sink its numbers and operators in reverse Polish
// order: sink.number(source, digits) with the digit run's number among the text's runs (or
// kAddedZero), sink.apply(op). Returns false for a text with a blank, which gives 0.
template <class Sink>
bool read_integer_text(std::string_view input, Sink& sink) {
  // A blank anywhere makes the whole text give 0, so "1 + 2" gives 0.
  if (input.find(' ') != std::string_view::npos) return false;
  // Signs become (0-n): a '+' or '-' first, or after anything but a digit or ')'.
  std::string text;
  std::vector<bool> added_zero;  // per character of `text`: the 0 a sign brought
  text.reserve(input.size() + 8);
  added_zero.reserve(input.size() + 8);
  auto put = [&](char c, bool added) {
    text += c;
    added_zero.push_back(added);
  };
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // For example, "-5*3" is rewritten to "(0-5)*3" and "2*-3" to "2*(0-3)". A sign with no digits
    // after it, as in "-(1)", becomes "(0-)(1)".
    bool sign =
        (c == '+' || c == '-') && (i == 0 || (!is_digit(input[i - 1]) && input[i - 1] != ')'));
    if (!sign) {
      put(c, false);
      continue;
    }
    size_t j = i + 1;
    while (j < input.size() && is_digit(input[j])) ++j;
    put('(', false);
    put('0', true);
    for (size_t k = i; k < j; ++k) put(input[k], false);
    put(')', false);
    // i ends on the last character copied, and the loop's ++i moves past it.
    i = j - 1;
  }
  // Tokens: runs of digits are numbers, '(' ')' and a lone '!' stand alone, any other run of
  // characters is one operator token.
  operator_reader<Sink> calc(sink);
  // run counts only the input's own digit runs, so the numbering is the same whatever sign zeros
  // were added: in "-5*3" the 5 is run 0 and the 3 is run 1.
  uint32_t run = 0;
  for (size_t i = 0; i < text.size();) {
    if (is_digit(text[i])) {
      size_t j = i;
      while (j < text.size() && is_digit(text[j])) ++j;
      // The added zero is reported as kAddedZero instead of a run number, so a compiled program
      // pushes 0 there rather than one of the caller's numbers.
      sink.number(added_zero[i] ? integer_program::kAddedZero : run++,
                  std::string_view(text).substr(i, j - i));
      i = j;
      continue;
    }
    size_t j = i + 1;
    // Letters and other characters between digits join the operator run. For example, "2a+3"
    // pushes the token "a+", which operator_from_text reads as none.
    if (text[i] != '(' && text[i] != ')' &&
        !(text[i] == '!' && (j >= text.size() || text[j] != '='))) {
      while (j < text.size() && !is_digit(text[j]) && text[j] != '(' && text[j] != ')' &&
             !(text[j] == '!' && (j + 1 >= text.size() || text[j + 1] != '=')))
        ++j;
    }
    calc.push(operator_from_text(std::string_view(text).substr(i, j - i)));
    i = j;
  }
  calc.finish();
  return true;
}

// Applies `op` to the top of a stack of `size` numbers: `!` to the top one, any other operator
// to the top two, which become its result. An operator without its operands, or one that
// does not apply to integers, leaves the stack as it is.
void apply_integer_op(op_code op, int64_t* slots, size_t& size) {
  // Examples: with 7 and 2 on top, div leaves 3; with only 5 on the stack, add leaves 5; bang
  // turns a top 0 into 1 and any other value into 0.
  if (op == op_code::bang) {
    if (size > 0) slots[size - 1] = slots[size - 1] == 0 ? 1 : 0;
  } else if (size >= 2) {
    bool ok = false;
    const int64_t result = integer_op(op, slots[size - 2], slots[size - 1], ok);
    if (!ok) return;
    --size;
    slots[size - 1] = result;
  }
}

// The operand stack of the integer calculator. Most expressions need a few slots, which stay
// in the machine itself; a longer one spills to the heap.
struct integer_machine {
  // Sixteen slots are kept inside the object. Beyond that, grow doubles the capacity (16, then 32,
  // then 64) and moves the numbers to the heap.
  static constexpr size_t kInline = 16;
  int64_t inline_slots[kInline];
  std::unique_ptr<int64_t[]> spilled;
  int64_t* slots = inline_slots;
  size_t size = 0;
  size_t capacity = kInline;

  integer_machine() = default;
  // Copying is deleted because slots may point at this object's own inline_slots, so a copy would
  // keep using the original's array.
  integer_machine(const integer_machine&) = delete;
  integer_machine& operator=(const integer_machine&) = delete;

  void push(int64_t n) {
    if (size == capacity) grow();
    slots[size++] = n;
  }
  void grow() {
    auto bigger = std::make_unique<int64_t[]>(capacity * 2);
    std::copy(slots, slots + size, bigger.get());
    // Assigning to spilled frees the earlier heap array, if any, only after its numbers were
    // copied out.
    spilled = std::move(bigger);
    slots = spilled.get();
    capacity *= 2;
  }
  void apply(op_code op) { apply_integer_op(op, slots, size); }
  // An empty stack, as from a text with no numbers, gives 0. Otherwise the top number is the
  // answer, even if others remain below it.
  int64_t result() const { return size == 0 ? 0 : slots[size - 1]; }
};

}  // namespace

int64_t IntegerCalc(std::string_view input) {
  struct evaluator : integer_machine {
    // Each digit run is parsed with parse_i8 as it arrives; the run number is not needed when the
    // numbers come from the text itself.
    void number(uint32_t, std::string_view digits) { push(parse_i8(std::string(digits).c_str())); }
  } machine;
  if (!read_integer_text(input, machine)) return 0;
  return machine.result();
}

integer_program CompileIntegerCalc(std::string_view input) {
  struct recorder {
    integer_program& program;
    void number(uint32_t source, std::string_view) {
      // Each number becomes a step naming its run or kAddedZero. numbers counts the runs, which is
      // how many values RunIntegerProgram needs: "-5*3" needs 2.
      program.steps.push_back({op_code::none, source});
      if (source != integer_program::kAddedZero) ++program.numbers;
    }
    void apply(op_code op) { program.steps.push_back({op, integer_program::kOperator}); }
  };
  integer_program program;
  recorder sink{program};
  program.gives_zero = !read_integer_text(input, sink);
  const auto& steps = program.steps;
  auto is_number = [](const integer_program::step& s) {
    return s.source != integer_program::kOperator && s.source != integer_program::kAddedZero;
  };
  // binary marks the plain form number, number, operator. For example, "2+3" gives the steps run
  // 0, run 1, add, so RunIntegerProgram can skip the stack. A sign zero or a bang rules the form
  // out.
  program.binary = !program.gives_zero && steps.size() == 3 && is_number(steps[0]) &&
                   is_number(steps[1]) && steps[2].source == integer_program::kOperator &&
                   steps[2].op != op_code::bang;
  return program;
}

int64_t RunIntegerProgram(const integer_program& program, const int64_t* numbers) {
  // numbers must hold at least program.numbers values, indexed by digit run in the text's order.
  // The same program can run again with new values.
  if (program.gives_zero) return 0;
  const auto& steps = program.steps;
  if (program.binary) {
    // As the machine runs it: an operator that does not apply leaves the right operand on top.
    const int64_t right = numbers[steps[1].source];
    bool ok = false;
    const int64_t result = integer_op(steps[2].op, numbers[steps[0].source], right, ok);
    return ok ? result : right;
  }
  integer_machine machine;
  for (const integer_program::step& s : program.steps) {
    // Each step is replayed as the calculator would: 0 for a sign, the caller's value for a run,
    // otherwise the operator.
    if (s.source == integer_program::kAddedZero)
      machine.push(0);
    else if (s.source != integer_program::kOperator)
      machine.push(numbers[s.source]);
    else
      machine.apply(s.op);
  }
  return machine.result();
}

// ---- the value operators ----

value_ref NotOp(const _variant_& value) {
  value_ref out = new_value();
  // Any text gives 1. An i8 gives 1 for 0 and 0 otherwise. For any other kind, out stays as
  // new_value made it.
  if (value.is_string())
    out->set_i8(1);
  else if (value.is_i8())
    out->set_i8(value.to_i8() == 0 ? 1 : 0);
  return out;
}

value_ref NegateOp(const value_ref& value) {
  // A null reference, or a value that is not a number, comes back as the same reference. A number
  // is subtracted from an i8 0, so unsigned stays unsigned: ui8 5 gives 18446744073709551611.
  if (!value || !value->is_number()) return value;
  _variant_ zero;
  zero.set_i8(0);
  return BinaryOp(zero, op_code::sub, *value);
}

int CompareText(const char* a, const char* b) {
  const size_t la = std::strlen(a), lb = std::strlen(b);
  // Only the shorter text decides whether the two compare as versions; that is b when the lengths
  // are equal or a is empty. It must be non-empty and made only of digits and dots.
  const char* shorter = (la > 0 && la < lb) ? a : b;
  bool version = *shorter != '\0';
  for (const char* p = shorter; *p && version; ++p)
    if (!is_digit(*p) && *p != '.') version = false;
  if (!version) {
    int c = std::strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // As versions, "1.10" is greater than "1.9", which strcmp would order first. The longer text is
  // not checked, so strtoll reads it only up to its first non-digit: "2" against "10abc" compares
  // 2 with 10.
  auto components = [](const char* s) {
    std::vector<uint32_t> out;
    const char* p = s;
    for (;;) {
      // The C library's reading, its low 32 bits as unsigned whatever the size of long.
      out.push_back(static_cast<uint32_t>(std::strtoll(p, nullptr, 10)));
      // Components start at the beginning and after each '.'. So "1..2" gives 1, 0, 2, and
      // "4294967297" keeps only its low 32 bits, giving 1.
      p = std::strchr(p, '.');
      if (!p) break;
      ++p;
    }
    return out;
  };
  std::vector<uint32_t> va = components(a), vb = components(b);
  for (size_t i = 0; i < va.size() && i < vb.size(); ++i)
    if (va[i] != vb[i]) return va[i] < vb[i] ? -1 : 1;
  // When the leading components are equal, the one with fewer components is smaller: "1.2" is less
  // than "1.2.0".
  if (va.size() == vb.size()) return 0;
  return va.size() < vb.size() ? -1 : 1;
}

namespace {

int64_t truncate_double(double x) {
  // Doubles outside the int64 range saturate instead of going through an undefined cast: 1e20
  // gives INT64_MAX. 2^63 itself is already out of range, hence >=.
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// The right operand read as a number of the left operand's kind (a number stays as it is).
bool numeric_right(const _variant_& left, op_code op, const _variant_& right, _variant_& out) {
  if (right.is_number()) {
    out.copy_from(right);
    return true;
  }
  if (!right.is_string()) return false;
  const char* text = right.text_ptr();
  // A text on the right is read according to op and the left's kind. It is always a double for
  // division. With a double left it is an i8 for remainder, since number_op truncates both sides
  // anyway. Otherwise it follows an i8 or ui8 left, and else becomes a double.
  if (op == op_code::div)
    out.set_double(parse_double(text));
  else if (op == op_code::mod && left.is_double())
    out.set_i8(parse_i8(text));
  else if (left.is_i8())
    out.set_i8(parse_i8(text));
  else if (left.is_ui8())
    out.set_ui8(parse_ui8(text));
  else
    out.set_double(parse_double(text));
  return true;
}

value_ref number_op(const _variant_& l, op_code op, const _variant_& r) {
  value_ref out = new_value();
  const bool any_double = l.is_double() || r.is_double();
  const bool any_unsigned = l.is_ui8() || r.is_ui8();
  switch (op) {
    case op_code::add:
    case op_code::sub:
    case op_code::mul:
      // If either side is a double, the result is a double. Otherwise the arithmetic runs on
      // unsigned bits and wraps: the result is ui8 when either side is ui8, else i8, so INT64_MAX
      // + 1 gives INT64_MIN.
      if (any_double) {
        double a = l.to_double(), b = r.to_double();
        out->set_double(op == op_code::add ? a + b : op == op_code::sub ? a - b : a * b);
      } else {
        uint64_t a = l.to_ui8(), b = r.to_ui8();
        uint64_t v = op == op_code::add ? a + b : op == op_code::sub ? a - b : a * b;
        if (any_unsigned)
          out->set_ui8(v);
        else
          out->set_i8(static_cast<int64_t>(v));
      }
      break;
    case op_code::div: {
      // Division always gives a double, so 7 / 2 is 3.5. A zero divisor leaves out as new_value
      // made it.
      double divisor = r.to_double();
      if (divisor != 0.0) out->set_double(l.to_double() / divisor);
      break;
    }
    case op_code::mod: {
      // Doubles are truncated first, so 7.9 % 3 gives 1. A zero divisor leaves out as new_value
      // made it. With a ui8 on either side, the remainder is taken unsigned.
      int64_t a = l.is_double() ? truncate_double(l.to_double()) : l.to_i8();
      int64_t b = r.is_double() ? truncate_double(r.to_double()) : r.to_i8();
      if (b != 0) {
        if (any_unsigned)
          out->set_ui8(static_cast<uint64_t>(a) % static_cast<uint64_t>(b));
        else
          out->set_i8(safe_mod(a, b));
      }
      break;
    }
    case op_code::logic_and:
    case op_code::logic_or: {
      // A double is true when non-zero; any other value is judged by its unsigned bits. The result
      // is an i8 0 or 1.
      bool a = l.is_double() ? l.to_double() != 0.0 : l.to_ui8() != 0;
      bool b = r.is_double() ? r.to_double() != 0.0 : r.to_ui8() != 0;
      out->set_i8(op == op_code::logic_and ? (a && b) : (a || b));
      break;
    }
    case op_code::bit_and:
    case op_code::bit_or:
    case op_code::bit_xor:
    case op_code::shr:
    case op_code::shl: {
      // Doubles are truncated and their bits reused. Shift counts follow shift_left and
      // shift_right_*: only the low 8 bits count. Right shifts fill with the sign unless either
      // side is ui8.
      uint64_t a =
          l.is_double() ? static_cast<uint64_t>(truncate_double(l.to_double())) : l.to_ui8();
      uint64_t b =
          r.is_double() ? static_cast<uint64_t>(truncate_double(r.to_double())) : r.to_ui8();
      uint64_t v = 0;
      if (op == op_code::bit_and)
        v = a & b;
      else if (op == op_code::bit_or)
        v = a | b;
      else if (op == op_code::bit_xor)
        v = a ^ b;
      else if (op == op_code::shl)
        v = shift_left(a, static_cast<int64_t>(b));
      else
        v = any_unsigned ? shift_right_unsigned(a, static_cast<int64_t>(b))
                         : static_cast<uint64_t>(shift_right_signed(static_cast<int64_t>(a),
                                                                    static_cast<int64_t>(b)));
      if (any_unsigned)
        out->set_ui8(v);
      else
        out->set_i8(static_cast<int64_t>(v));
      break;
    }
    default:
      // Codes with no number meaning, such as none, the parentheses and bang, leave out untouched.
      // Comparisons use double order first, then unsigned, then signed, depending on the operand
      // kinds.
      if (!is_comparison(op)) break;
      if (any_double)
        out->set_i8(compare_result(op, l.to_double(), r.to_double()));
      else if (any_unsigned)
        out->set_i8(compare_result(op, l.to_ui8(), r.to_ui8()));
      else
        out->set_i8(compare_result(op, l.to_i8(), r.to_i8()));
      break;
  }
  return out;
}

}  // namespace

value_ref BinaryOp(const _variant_& left, op_code op, const _variant_& right) {
  if (left.is_number()) {
    _variant_ r;
    // A right operand that is neither a number nor a text gives the fresh value new_value makes.
    if (!numeric_right(left, op, right, r)) return new_value();
    return number_op(left, op, r);
  }
  value_ref out = new_value();
  // A text left with a null text pointer, and any left that is neither a number nor a text, gives
  // the untouched fresh value.
  if (left.is_string() && left.text_ptr()) {
    if (op == op_code::add) {
      // Long texts are copied once: into the buffer the result adopts.
      std::string right_text;
      const char* r = right.text_ptr();
      // right_text is declared outside this line's condition so the pointer taken from it stays
      // valid through the copies below.
      if (!r) r = (right_text = right.to_text()).c_str();
      const size_t l = std::strlen(left.text_ptr()), rn = std::strlen(r);
      // Throws value_limit_error when the joined length passes kMaxTextLength, before anything is
      // allocated.
      check_text_length(l + rn);
      std::unique_ptr<char[]> joined(new char[l + rn + 1]);
      std::memcpy(joined.get(), left.text_ptr(), l);
      std::memcpy(joined.get() + l, r, rn + 1);
      // A joined text that is not number-like hands its buffer to out through release. Otherwise
      // set_text receives the text, and joined frees its buffer when the function returns.
      if (classify_number_text(joined.get()) == number_form::string)
        out->take_text(joined.release());
      else
        out->set_text(joined.get());
    } else if (is_comparison(op)) {
      std::string r = right.to_text();
      // Texts compare by CompareText, whose -1, 0 or 1 is tested against 0. For example, "1.10" >
      // "1.9" gives 1.
      int c = CompareText(left.text_ptr(), r.c_str());
      out->set_i8(compare_result(op, c, 0));
    }
  }
  // Other operators on a text, such as subtraction, give the fresh value untouched.
  return out;
}

value_ref BinaryOp(const _variant_& left, std::string_view op, const _variant_& right) {
  // Operator text that operator_from_text does not know becomes none, for which BinaryOp sets no
  // result.
  return BinaryOp(left, operator_from_text(op), right);
}

}  // namespace os
