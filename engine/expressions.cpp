// The expression reader: an expression's value read from its text as it comes (the slow path
// every template must equal), through the normalized text and the integer calculator, or the
// value-based evaluator.
#include <string>
#include <string_view>

#include "engine/expression_reader.h"

namespace os {

bool takes_integer_path(const std::string& n) {
  bool any = false;
  for (char c : n) {
    if (is_blank(c)) continue;
    if (!is_digit(c) && !is_operator_char(c)) return false;
    any = true;
  }
  if (!any) return false;
  // A text that is exactly one operator stays on the value path.
  std::string_view t = trim(n);
  if (!t.empty() && operator_token_length(t, 0) == t.size() && is_operator_char(t[0])) return false;
  return true;
}

// The value of an expression that is not a single name or literal.
value_ref evaluate_expression(CScript& engine, std::string_view text) {
  normalizer n{engine, {}, {}};
  WalkExpression(text, n);
  value_ref value = new_value();
  if (trim(n.text).empty()) {
    value->set_raw_text("");
  } else if (takes_integer_path(n.text)) {
    std::string compact;
    compact.reserve(n.text.size());
    for (char c : n.text)
      if (!is_blank(c)) compact += c;
    std::string().swap(n.text);
    value->set_i8(IntegerCalc(compact));
  } else {
    std::string().swap(n.text);
    value_evaluator evaluator(engine, n.names);
    WalkExpression(text, evaluator);
    value = evaluator.result();
  }
  return value;
}

}  // namespace os
