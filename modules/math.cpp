// js.math: the C runtime's functions on numbers read from argument texts with strtod.
#include <cmath>
#include <cstdlib>

#include "modules/arguments.h"
#include "modules/small_modules.h"

namespace os {
namespace {

// Member ids start at 1 and follow this order. kE and kPi are read as properties, and every other
// id is invoked with argument texts.
enum math_member : int32_t {
  kAbs = 1,
  kFloor,
  kCeil,
  kPow,
  kSqrt,
  kLog,
  kLog10,
  kSin,
  kCos,
  kTan,
  kAtan,
  kAsin,
  kAcos,
  kE,
  kPi,
  kInt,
};

const method_name kMembers[] = {
    {"abs", kAbs},   {"floor", kFloor}, {"ceil", kCeil},   {"pow", kPow},
    {"sqrt", kSqrt}, {"log", kLog},     {"log10", kLog10}, {"sin", kSin},
    {"cos", kCos},   {"tan", kTan},     {"atan", kAtan},   {"asin", kAsin},
    {"acos", kAcos}, {"e", kE},         {"pi", kPi},       {"int", kInt},
};

// The functions of one argument, by member id.
double (*one_argument_function(int32_t id))(double) {
  // Lambdas without captures convert to plain function pointers. kPow, kInt, kE and kPi have no
  // case here, so a null result tells InvokeText to try its own branches or report the id as
  // unknown.
  switch (id) {
    case kAbs:
      return [](double x) { return std::fabs(x); };
    case kFloor:
      return [](double x) { return std::floor(x); };
    case kCeil:
      return [](double x) { return std::ceil(x); };
    case kSqrt:
      return [](double x) { return std::sqrt(x); };
    case kLog:
      return [](double x) { return std::log(x); };
    case kLog10:
      return [](double x) { return std::log10(x); };
    case kSin:
      return [](double x) { return std::sin(x); };
    case kCos:
      return [](double x) { return std::cos(x); };
    case kTan:
      return [](double x) { return std::tan(x); };
    case kAtan:
      return [](double x) { return std::atan(x); };
    case kAsin:
      return [](double x) { return std::asin(x); };
    case kAcos:
      return [](double x) { return std::acos(x); };
    default:
      return nullptr;
  }
}

class CObjMath : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  // Returns 1 when the id names a constant and 0 otherwise, so the caller can tell a handled
  // property from an unknown one.
  int GetProperty(int32_t id, value_ref& result) override {
    if (id == kE)
      result_slot(result).set_double(2.718281828459045);
    else if (id == kPi)
      result_slot(result).set_double(3.141592653589793);
    else
      return 0;
    return 1;
  }

  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override {
    // e and pi called as methods are passed to the base class instead of being answered here.
    if (id == kE || id == kPi) return CObjRegsister::InvokeText(id, args, argc, result);
    // With no argument the call still counts as handled, but the result is left unset.
    if (argc < 1) return 1;
    // strtod reads the longest leading number and ignores the rest, so "2.5abc" gives 2.5. A text
    // with no leading number gives 0.0.
    const double x = std::strtod(argument_text(args, argc, 0), nullptr);
    if (id == kPow) {
      // The exponent is read from the second text with read_int. With only one argument, pow
      // leaves the result unset but still returns 1.
      if (argc >= 2) result_slot(result).set_double(std::pow(x, read_int(args[1])));
    } else if (id == kInt) {
      // Truncated toward zero the way a number value becomes an integer.
      _variant_ number;
      number.set_double(x);
      result_slot(result).set_i8(number.to_i8());
    } else if (auto function = one_argument_function(id)) {
      result_slot(result).set_double(function(x));
    } else {
      // Returning 0 tells the caller the id is not one this module handles.
      return 0;
    }
    return 1;
  }
};

}  // namespace

CObjRegsister* make_math_module() {
  return new CObjMath();
}

}  // namespace os
