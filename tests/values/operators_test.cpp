// The operator table and the integer calculator, which js.logic.calc reaches directly.
#include "values/operators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace os {
namespace {

// Each two-character token maps to its own entry. Unknown tokens such as "=", "*-" and "===" give
// op_code::none, whose precedence is 0.
TEST(Operators, TokensNameTheirTableEntries) {
  struct Case {
    const char* token;
    op_code op;
    int precedence;
  };
  const Case cases[] = {
      {"(", op_code::open, 100},    {"!", op_code::bang, 22},  {"*", op_code::mul, 16},
      {"%", op_code::mod, 16},      {"-", op_code::sub, 15},   {"<<", op_code::shl, 9},
      {"!=", op_code::ne, 8},       {"<=", op_code::le, 8},    {"&", op_code::bit_and, 7},
      {"^", op_code::bit_xor, 6},   {"|", op_code::bit_or, 5}, {"&&", op_code::logic_and, 3},
      {"||", op_code::logic_or, 2}, {"=", op_code::none, 0},   {"*-", op_code::none, 0},
      {"===", op_code::none, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(operator_from_text(c.token), c.op) << c.token;
    EXPECT_EQ(info(c.op).precedence, c.precedence) << c.token;
  }
}

TEST(Operators, IntegerCalculator) {
  struct Case {
    const char* text;
    int64_t result;
  };
  // "10--3" gives 13, so the second '-' is a sign. "7%0" gives 0. Shifts of 64 or more give 0, or
  // -1 for a negative value. INT64_MIN divided by -1 comes back as INT64_MIN. "abc+1" gives 1, so
  // the letters add nothing.
  const Case cases[] = {
      {"2+3*4", 14},
      {"(2+3)*4", 20},
      {"-5*3", -15},
      {"3*-2", -6},
      {"10--3", 13},
      {"7/2", 3},
      {"7%0", 0},
      {"1<2&&3>4||1", 1},
      {"!0", 1},
      {"!5", 0},
      {"1<<64", 0},
      {"-1>>70", -1},
      {"(0-9223372036854775807-1)/-1", std::numeric_limits<int64_t>::min()},
      {"1 +2", 0},  // a text with a space gives 0
      {"abc+1", 1},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IntegerCalc(c.text), c.result) << c.text;
}

// A compiled shape run with a text's digit runs gives what reading the text gives, for short
// programs and for one longer than the numbers kept in place.
TEST(Operators, CompiledIntegerProgramsGiveWhatTheTextGives) {
  std::string long_sum = "1";
  // Numbers divisible by 3 are joined with '*' and the others with '+', so the text begins
  // "1+2*3+4+5*6" and holds 30 numbers.
  for (int i = 2; i <= 30; ++i) long_sum += (i % 3 ? "+" : "*") + std::to_string(i);
  const std::string texts[] = {"2+3*4", "(2+3)*4", "-5*3", "3*-2", "10--3", "7%0", "!0", "!5",
                               "1<<64", "1<2&&3>4||1", "-(-7)", long_sum, "1 +2", "",
                               // one operator between two numbers, run without the machine
                               "5<3", "2-9", "6/0", "3==3", "9223372036854775807+1", "4!3", "4=3",
                               "4~3", "4&3", "4^|3"};
  for (const std::string& text : texts) {
    const integer_program program = CompileIntegerCalc(text);
    std::vector<int64_t> numbers;
    // Only unsigned digit runs are collected, so "-5*3" gives {5, 3}; the compiled program must
    // supply the sign itself.
    for (size_t i = 0; i < text.size();) {
      if (text[i] < '0' || text[i] > '9') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      numbers.push_back(std::stoll(text.substr(i, j - i)));
      i = j;
    }
    // A program with gives_zero, such as the one for "1 +2" or "", does not take the text's
    // numbers, so the count is checked only for the others.
    if (!program.gives_zero) {
      ASSERT_EQ(numbers.size(), program.numbers) << text;
    }
    EXPECT_EQ(RunIntegerProgram(program, numbers.data()), IntegerCalc(text)) << text;
  }
  // The long sum needs more than 16 steps.
  EXPECT_GT(CompileIntegerCalc(long_sum).steps.size(), 16u) << "the long program spills";
}

TEST(Operators, SignsNegateNumbersAndLeaveOtherValuesAlone) {
  EXPECT_EQ(NegateOp(double_value(1.5))->to_double(), -1.5);
  EXPECT_EQ(NegateOp(i8_value(5))->to_i8(), -5);
  value_ref text = raw_text_value("abc");
  // Text and empty values are returned as the same value, not as a negated copy.
  EXPECT_TRUE(NegateOp(text).same_as(text));
  value_ref empty = new_value();
  EXPECT_TRUE(NegateOp(empty).same_as(empty));
}

}  // namespace
}  // namespace os
