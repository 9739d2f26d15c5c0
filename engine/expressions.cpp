#include "engine/expressions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/lexer.h"
#include "platform/text.h"
#include "values/limits.h"
#include "values/script_class.h"
#include "values/varobject.h"

namespace os {
namespace {

// ---- operators ----

int precedence(std::string_view op) {
  if (op == "(" || op == ")") return 100;
  if (op == "!") return 22;
  if (op == "*" || op == "/" || op == "%") return 16;
  if (op == "+" || op == "-") return 15;
  if (op == ">>" || op == "<<") return 9;
  if (op == ">" || op == "<" || op == "==" || op == "!=" || op == ">=" || op == "<=") return 8;
  if (op == "&") return 7;
  if (op == "^") return 6;
  if (op == "|") return 5;
  if (op == "&&") return 3;
  if (op == "||") return 2;
  return 0;
}

bool is_binary(std::string_view op) {
  return op != "!" && op != "(" && op != ")" && precedence(op) > 0;
}

// Length of the operator token starting at text[i].
size_t operator_token_length(std::string_view text, size_t i) {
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

// Operator stack and output queue of one evaluation, in reverse Polish order.
struct rpn {
  struct entry {
    bool is_operator;
    std::string op;
    value_ref value;
    int64_t number = 0;  // the operand of the integer calculator
  };
  std::vector<std::string> stack;
  std::vector<entry> queue;

  void operand(value_ref v) { queue.push_back({false, {}, std::move(v)}); }
  void number(int64_t n) { queue.push_back({false, {}, {}, n}); }
  void emit(std::string op) { queue.push_back({true, std::move(op), {}}); }
  void push(const std::string& token) {
    if (token == "(") {
      stack.push_back(token);
    } else if (token == ")") {
      while (!stack.empty() && stack.back() != "(") {
        emit(stack.back());
        stack.pop_back();
      }
      if (!stack.empty()) stack.pop_back();
    } else {
      const int p = precedence(token);
      while (!stack.empty() && stack.back() != "(" && precedence(stack.back()) >= p) {
        emit(stack.back());
        stack.pop_back();
      }
      stack.push_back(token);
    }
  }
  void finish() {
    while (!stack.empty()) {
      emit(stack.back());
      stack.pop_back();
    }
  }
};

// End of a string literal starting at text[i] (a quote): the index after its closing quote.
size_t literal_end(std::string_view text, size_t i) {
  for (size_t j = i + 1; j < text.size(); ++j)
    if (text[j] == '"' && !IsEscapedQuote(text.data() + i + 1, text.data() + j)) return j + 1;
  return text.size();
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// ---- normalizing ----

struct normalized {
  std::string text;
  rpn calc;
};

// The normalized text only decides whether the integer calculator takes the expression, and
// that needs every character only while they are digits, operators and blanks. A string
// operand is appended up to its first other character, so that an expression on long texts
// does not copy them all once more.
void append_operand_text(std::string& out, const char* text) {
  const char* p = text;
  while (*p && (is_digit(*p) || is_operator_char(*p) || is_blank(*p))) ++p;
  out.append(text, *p ? p + 1 : p);
}

void settle_operand(CScript& engine, std::string_view raw, normalized& out) {
  std::string_view operand = trim(raw);
  if (operand.empty()) return;
  const std::string name(operand);
  bool found = false;
  value_ref& holder = engine.Lookup(name.c_str(), found);
  if (found) {
    value_ref shared = holder;
    if (shared && shared->is_string())
      append_operand_text(out.text, shared->text_ptr());
    else
      out.text += to_text(shared);
    out.calc.operand(shared ? shared : new_value());
    return;
  }
  std::string text = name;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    int64_t n = 0;
    if (platform::str_to_int64_ex(text, n)) text = std::to_string(n);
  }
  out.text += text;
  value_ref v = new_value();
  v->set_text(text.c_str());
  out.calc.operand(v);
}

normalized Normalize(CScript& engine, std::string_view text) {
  normalized out;
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  size_t operand_start = i;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      settle_operand(engine, text.substr(operand_start, i - operand_start), out);
      size_t end = literal_end(text, i);
      size_t content_end = (end > i + 1 && text[end - 1] == '"') ? end - 1 : end;
      std::string content = Unescape(text.substr(i + 1, content_end - i - 1), engine.tab_escape(),
                                     engine.line_escape());
      out.text += content;
      value_ref v = new_value();
      v->set_raw_text(content.c_str());
      out.calc.operand(v);
      i = operand_start = end;
      continue;
    }
    if (is_operator_char(c)) {
      settle_operand(engine, text.substr(operand_start, i - operand_start), out);
      size_t n = operator_token_length(text, i);
      std::string token(text.substr(i, n));
      out.text += token;
      out.calc.push(token);
      i = operand_start = i + n;
      continue;
    }
    ++i;
  }
  settle_operand(engine, text.substr(operand_start), out);
  out.calc.finish();
  return out;
}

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

value_ref evaluate_queue(const rpn& calc) {
  std::vector<value_ref> stack;
  for (const auto& e : calc.queue) {
    if (!e.is_operator) {
      stack.push_back(e.value);
    } else if (e.op == "!") {
      if (!stack.empty()) {
        value_ref v = stack.back();
        stack.back() = NotOp(*v);
      }
    } else if (is_binary(e.op) && stack.size() >= 2) {
      value_ref right = stack.back();
      stack.pop_back();
      value_ref left = stack.back();
      stack.back() = BinaryOp(*left, e.op, *right);
    }
  }
  return stack.empty() ? new_value() : stack.back();
}

// ---- integer arithmetic ----

int64_t wrap_add(int64_t a, int64_t b) {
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
  if (b == -1) return wrap_sub(0, a);
  return a / b;
}
int64_t safe_mod(int64_t a, int64_t b) {
  return b == -1 ? 0 : a % b;
}

int64_t shift_right_signed(int64_t a, int64_t count) {
  unsigned n = static_cast<unsigned>(count & 0xFF);
  if (n >= 64) return a < 0 ? -1 : 0;
  return a >> n;
}
uint64_t shift_left(uint64_t a, int64_t count) {
  unsigned n = static_cast<unsigned>(count & 0xFF);
  return n >= 64 ? 0 : a << n;
}
uint64_t shift_right_unsigned(uint64_t a, int64_t count) {
  unsigned n = static_cast<unsigned>(count & 0xFF);
  return n >= 64 ? 0 : a >> n;
}

int64_t integer_op(std::string_view op, int64_t l, int64_t r, bool& ok) {
  ok = true;
  if (op == "+") return wrap_add(l, r);
  if (op == "-") return wrap_sub(l, r);
  if (op == "*") return wrap_mul(l, r);
  if (op == "/") return r == 0 ? 0 : safe_div(l, r);
  if (op == "%") return r == 0 ? 0 : safe_mod(l, r);
  if (op == ">") return l > r;
  if (op == "<") return l < r;
  if (op == ">=") return l >= r;
  if (op == "<=") return l <= r;
  if (op == "==") return l == r;
  if (op == "!=") return l != r;
  if (op == "&&") return (l != 0) && (r != 0);
  if (op == "||") return (l != 0) || (r != 0);
  if (op == "&") return l & r;
  if (op == "|") return l | r;
  if (op == "^") return l ^ r;
  if (op == ">>") return shift_right_signed(l, r);
  if (op == "<<") return static_cast<int64_t>(shift_left(static_cast<uint64_t>(l), r));
  ok = false;
  return 0;
}

}  // namespace

int64_t IntegerCalc(std::string_view input) {
  if (input.find(' ') != std::string_view::npos) return 0;
  // Signs become (0-n): a '+' or '-' first, or after anything but a digit or ')'.
  std::string text;
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    bool sign =
        (c == '+' || c == '-') && (i == 0 || (!is_digit(input[i - 1]) && input[i - 1] != ')'));
    if (!sign) {
      text += c;
      continue;
    }
    size_t j = i + 1;
    while (j < input.size() && is_digit(input[j])) ++j;
    text += "(0";
    text += input.substr(i, j - i);
    text += ')';
    i = j - 1;
  }
  rpn calc;
  for (size_t i = 0; i < text.size();) {
    if (is_digit(text[i])) {
      size_t j = i;
      while (j < text.size() && is_digit(text[j])) ++j;
      calc.number(parse_i8(std::string(text.substr(i, j - i)).c_str()));
      i = j;
      continue;
    }
    size_t j = i + 1;
    if (text[i] != '(' && text[i] != ')' &&
        !(text[i] == '!' && (j >= text.size() || text[j] != '='))) {
      while (j < text.size() && !is_digit(text[j]) && text[j] != '(' && text[j] != ')' &&
             !(text[j] == '!' && (j + 1 >= text.size() || text[j + 1] != '=')))
        ++j;
    }
    calc.push(text.substr(i, j - i));
    i = j;
  }
  calc.finish();
  std::vector<int64_t> stack;
  for (const auto& e : calc.queue) {
    if (!e.is_operator) {
      stack.push_back(e.number);
    } else if (e.op == "!") {
      if (!stack.empty()) stack.back() = stack.back() == 0 ? 1 : 0;
    } else if (stack.size() >= 2) {
      int64_t r = stack.back();
      int64_t l = stack[stack.size() - 2];
      bool ok = false;
      int64_t result = integer_op(e.op, l, r, ok);
      if (!ok) continue;
      stack.pop_back();
      stack.back() = result;
    }
  }
  return stack.empty() ? 0 : stack.back();
}

// ---- the value-based operators ----

value_ref NotOp(const _variant_& value) {
  value_ref out = new_value();
  if (value.is_string())
    out->set_i8(1);
  else if (value.is_i8())
    out->set_i8(value.to_i8() == 0 ? 1 : 0);
  return out;
}

int CompareText(const char* a, const char* b) {
  const size_t la = std::strlen(a), lb = std::strlen(b);
  const char* shorter = (la > 0 && la < lb) ? a : b;
  bool version = *shorter != '\0';
  for (const char* p = shorter; *p && version; ++p)
    if (!is_digit(*p) && *p != '.') version = false;
  if (!version) {
    int c = std::strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  auto components = [](const char* s) {
    std::vector<uint32_t> out;
    const char* p = s;
    for (;;) {
      out.push_back(static_cast<uint32_t>(std::atol(p)));
      p = std::strchr(p, '.');
      if (!p) break;
      ++p;
    }
    return out;
  };
  std::vector<uint32_t> va = components(a), vb = components(b);
  for (size_t i = 0; i < va.size() && i < vb.size(); ++i)
    if (va[i] != vb[i]) return va[i] < vb[i] ? -1 : 1;
  if (va.size() == vb.size()) return 0;
  return va.size() < vb.size() ? -1 : 1;
}

namespace {

bool is_comparison(std::string_view op) {
  return op == ">" || op == "<" || op == ">=" || op == "<=" || op == "==" || op == "!=";
}

template <class T>
int64_t compare_result(std::string_view op, T l, T r) {
  if (op == ">") return l > r;
  if (op == "<") return l < r;
  if (op == ">=") return l >= r;
  if (op == "<=") return l <= r;
  if (op == "==") return l == r;
  return l != r;
}

int64_t truncate_double(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// The right operand read as a number of the left operand's kind (a number stays as it is).
bool numeric_right(const _variant_& left, std::string_view op, const _variant_& right,
                   _variant_& out) {
  if (right.is_number()) {
    out.copy_from(right);
    return true;
  }
  if (!right.is_string()) return false;
  const char* text = right.text_ptr();
  if (op == "/")
    out.set_double(parse_double(text));
  else if (op == "%" && left.is_double())
    out.set_i8(parse_i8(text));
  else if (left.is_i8())
    out.set_i8(parse_i8(text));
  else if (left.is_ui8())
    out.set_ui8(parse_ui8(text));
  else
    out.set_double(parse_double(text));
  return true;
}

value_ref number_op(const _variant_& l, std::string_view op, const _variant_& r) {
  value_ref out = new_value();
  const bool any_double = l.is_double() || r.is_double();
  const bool any_unsigned = l.is_ui8() || r.is_ui8();
  if (op == "+" || op == "-" || op == "*") {
    if (any_double) {
      double a = l.to_double(), b = r.to_double();
      out->set_double(op == "+" ? a + b : op == "-" ? a - b : a * b);
    } else {
      uint64_t a = l.to_ui8(), b = r.to_ui8();
      uint64_t v = op == "+" ? a + b : op == "-" ? a - b : a * b;
      if (any_unsigned)
        out->set_ui8(v);
      else
        out->set_i8(static_cast<int64_t>(v));
    }
  } else if (op == "/") {
    double divisor = r.to_double();
    if (divisor != 0.0) out->set_double(l.to_double() / divisor);
  } else if (op == "%") {
    int64_t a = l.is_double() ? truncate_double(l.to_double()) : l.to_i8();
    int64_t b = r.is_double() ? truncate_double(r.to_double()) : r.to_i8();
    if (b != 0) {
      if (any_unsigned)
        out->set_ui8(static_cast<uint64_t>(a) % static_cast<uint64_t>(b));
      else
        out->set_i8(safe_mod(a, b));
    }
  } else if (is_comparison(op)) {
    if (any_double)
      out->set_i8(compare_result(op, l.to_double(), r.to_double()));
    else if (any_unsigned)
      out->set_i8(compare_result(op, l.to_ui8(), r.to_ui8()));
    else
      out->set_i8(compare_result(op, l.to_i8(), r.to_i8()));
  } else if (op == "&&" || op == "||") {
    bool a = l.is_double() ? l.to_double() != 0.0 : l.to_ui8() != 0;
    bool b = r.is_double() ? r.to_double() != 0.0 : r.to_ui8() != 0;
    out->set_i8(op == "&&" ? (a && b) : (a || b));
  } else if (op == "&" || op == "|" || op == "^" || op == ">>" || op == "<<") {
    uint64_t a = l.is_double() ? static_cast<uint64_t>(truncate_double(l.to_double())) : l.to_ui8();
    uint64_t b = r.is_double() ? static_cast<uint64_t>(truncate_double(r.to_double())) : r.to_ui8();
    uint64_t v = 0;
    if (op == "&")
      v = a & b;
    else if (op == "|")
      v = a | b;
    else if (op == "^")
      v = a ^ b;
    else if (op == "<<")
      v = shift_left(a, static_cast<int64_t>(b));
    else
      v = any_unsigned ? shift_right_unsigned(a, static_cast<int64_t>(b))
                       : static_cast<uint64_t>(
                             shift_right_signed(static_cast<int64_t>(a), static_cast<int64_t>(b)));
    if (any_unsigned)
      out->set_ui8(v);
    else
      out->set_i8(static_cast<int64_t>(v));
  }
  return out;
}

}  // namespace

value_ref BinaryOp(const _variant_& left, std::string_view op, const _variant_& right) {
  if (left.is_number()) {
    _variant_ r;
    if (!numeric_right(left, op, right, r)) return new_value();
    return number_op(left, op, r);
  }
  value_ref out = new_value();
  if (left.is_string() && left.text_ptr()) {
    if (op == "+") {
      // Long texts are copied once: into the buffer the result adopts.
      std::string right_text;
      const char* r = right.text_ptr();
      if (!r) r = (right_text = right.to_text()).c_str();
      const size_t l = std::strlen(left.text_ptr()), rn = std::strlen(r);
      check_text_length(l + rn);
      std::unique_ptr<char[]> joined(new char[l + rn + 1]);
      std::memcpy(joined.get(), left.text_ptr(), l);
      std::memcpy(joined.get() + l, r, rn + 1);
      if (classify_number_text(joined.get()) == number_form::string)
        out->take_text(joined.release());
      else
        out->set_text(joined.get());
    } else if (is_comparison(op)) {
      std::string r = right.to_text();
      int c = CompareText(left.text_ptr(), r.c_str());
      out->set_i8(compare_result(op, c, 0));
    }
  }
  return out;
}

// ---- assignment and evaluation ----

void AssignExpression(CScript& engine, const std::string& name, std::string_view input,
                      assign_mode mode) {
  if (name == "_") return;
  std::string_view text = trim(input);
  value_ref value;
  if (text.size() == 3 && equals_nocase(text, "nil")) {
    engine.ClearTemps(0);
    value = new_value();
  } else if (IsStringLiteral(text)) {
    value = new_value();
    value->set_raw_text(UnquoteLiteral(text, engine.tab_escape(), engine.line_escape()).c_str());
  } else {
    bool found = false;
    const std::string whole(text);
    value_ref& holder = engine.Lookup(whole.c_str(), found);
    if (found) {
      value = holder;
      if (!value) value = new_value();
    } else {
      normalized n = Normalize(engine, text);
      if (trim(n.text).empty()) {
        value = new_value();
        value->set_raw_text("");
      } else if (takes_integer_path(n.text)) {
        std::string compact;
        for (char c : n.text)
          if (!is_blank(c)) compact += c;
        value = new_value();
        value->set_i8(IntegerCalc(compact));
      } else {
        value = evaluate_queue(n.calc);
      }
    }
  }
  if (!name.empty()) engine.Assign(name.c_str(), value, mode);
}

value_ref EvaluateText(CScript& engine, std::string_view input) {
  const std::string text(input);
  bool found = false;
  value_ref& holder = engine.Lookup(text.c_str(), found);
  if (found) {
    value_ref shared = holder;
    return shared ? shared : new_value();
  }
  switch (classify_number_text(text.c_str())) {
    case number_form::integer: {
      value_ref v = new_value();
      v->set_i8(parse_i8(text.c_str()));
      return v;
    }
    case number_form::decimal: {
      value_ref v = new_value();
      v->set_double(parse_double(text.c_str()));
      return v;
    }
    default:
      break;
  }
  const std::string temp = engine.NewTempName();
  const std::string statement = "local " + temp + "=" + text;
  engine.ExecText(statement.c_str());
  bool bound = false;
  value_ref result = engine.Lookup(temp.c_str(), bound);
  return result ? result : new_value();
}

// ---- member paths ----

namespace {

struct path_segment {
  bool bracket;
  std::string text;
};

// Splits "base.a[1]["k"]" into its base and segments; false when brackets do not close.
bool split_member_path(std::string_view path, std::string& base,
                       std::vector<path_segment>& segments) {
  size_t i = path.find_first_of(".[");
  if (i == std::string_view::npos) return false;
  base = std::string(trim(path.substr(0, i)));
  while (i < path.size()) {
    if (path[i] == '.') {
      size_t j = path.find_first_of(".[", i + 1);
      if (j == std::string_view::npos) j = path.size();
      segments.push_back({false, std::string(trim(path.substr(i + 1, j - i - 1)))});
      i = j;
    } else if (path[i] == '[') {
      int depth = 0;
      size_t j = i;
      for (; j < path.size(); ++j) {
        if (path[j] == '"') {
          j = literal_end(path, j) - 1;
          continue;
        }
        if (path[j] == '[')
          ++depth;
        else if (path[j] == ']' && --depth == 0)
          break;
      }
      if (j >= path.size()) return false;
      segments.push_back({true, std::string(trim(path.substr(i + 1, j - i - 1)))});
      i = j + 1;
    } else {
      // Text after a closing bracket that starts no segment: not a member path.
      if (!is_blank(path[i])) return false;
      ++i;
    }
  }
  return true;
}

value_ref new_member(bool more_follow) {
  value_ref v = new_value();
  if (more_follow) v->set_object(new varobject());
  return v;
}

}  // namespace

value_ref ResolveMemberPath(CScript& engine, std::string_view path) {
  std::string base;
  std::vector<path_segment> segments;
  if (!split_member_path(path, base, segments) || base.empty()) return {};
  bool found = false;
  value_ref current = engine.Lookup(base.c_str(), found);
  if (!found || !current || !current->is_object()) return {};
  for (size_t s = 0; s < segments.size(); ++s) {
    if (!current || !current->is_object()) return {};
    varobject* table = current->object_ptr();
    const bool more = s + 1 < segments.size();
    const path_segment& seg = segments[s];
    std::string name;
    bool by_name = !seg.bracket;
    if (!by_name && IsStringLiteral(seg.text)) {
      name = UnquoteLiteral(seg.text, engine.tab_escape(), engine.line_escape());
      by_name = true;
    } else if (!by_name) {
      value_ref key = EvaluateText(engine, seg.text);
      if (key->is_string()) {
        value_ref next = table->LookupNamed(key->text_ptr());
        if (!next) {
          next = new_member(more);
          table->Add(key, next);
        }
        current = next;
        continue;
      }
      const int position = static_cast<int>(key->to_i8());
      value_ref next = table->LookupAt(position);
      if (!next) {
        next = new_member(more);
        if (table->InsertAt(position, next) < 0) return {};
      }
      current = next;
      continue;
    } else {
      name = seg.text;
    }
    value_ref next = table->LookupNamed(name.c_str());
    if (!next) {
      next = new_member(more);
      table->AddNamed(name.c_str(), next);
    }
    current = next;
  }
  return current;
}

std::string ResolveMemberPathsInText(CScript& engine, std::string_view text, assign_mode mode) {
  std::string out;
  size_t i = 0;
  auto is_boundary = [](char c) { return is_operator_char(c) || c == ',' || c == '{' || c == '}'; };
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t end = literal_end(text, i);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (is_boundary(c)) {
      out += c;
      ++i;
      continue;
    }
    // An operand: up to the next boundary outside brackets and strings.
    size_t j = i;
    int brackets = 0;
    while (j < text.size()) {
      char d = text[j];
      if (d == '"') {
        if (brackets == 0) break;
        j = literal_end(text, j);
        continue;
      }
      if (d == '[')
        ++brackets;
      else if (d == ']' && brackets > 0)
        --brackets;
      else if (brackets == 0 && is_boundary(d))
        break;
      ++j;
    }
    std::string_view operand = text.substr(i, j - i);
    i = j;
    if (operand.find_first_of(".[") == std::string_view::npos) {
      out.append(operand);
      continue;
    }
    const bool call = j < text.size() && text[j] == '(';
    size_t lead = 0;
    while (lead < operand.size() && is_blank(operand[lead])) ++lead;
    std::string_view body = operand.substr(lead);
    out.append(operand.substr(0, lead));
    std::string_view target = body;
    std::string_view method;
    if (call) {
      size_t dot = body.rfind('.');
      if (dot == std::string_view::npos ||
          body.substr(0, dot).find_first_of(".[") == std::string_view::npos) {
        out.append(body);
        continue;
      }
      target = body.substr(0, dot);
      method = body.substr(dot);
    }
    value_ref resolved = ResolveMemberPath(engine, trim(target));
    if (!resolved) {
      out.append(body);
      continue;
    }
    const std::string temp = engine.NewTempName();
    engine.Assign(temp.c_str(), resolved, mode);
    out += temp;
    out.append(method);
  }
  return out;
}

// ---- table constructors ----

bool BuildTables(CScript& engine, const std::vector<std::string>& names, assign_mode mode,
                 std::string_view right) {
  std::vector<std::string> pieces = SplitKeepSeparators(right, ",{}");
  if (pieces.size() <= 1) return false;
  value_ref current;
  std::vector<value_ref> enclosing;
  int depth = 0;
  size_t index = 0;
  std::string pending_key;
  bool has_key = false;
  auto unquote = [&](std::string_view key) {
    std::string k(trim(key));
    if (IsStringLiteral(k)) return UnquoteLiteral(k, engine.tab_escape(), engine.line_escape());
    return k;
  };
  for (const std::string& piece : pieces) {
    if (piece == "{") {
      value_ref table = new_value();
      table->set_object(new varobject());
      if (depth == 0) {
        if (index < names.size()) engine.Assign(names[index].c_str(), table, mode);
      } else if (current) {
        enclosing.push_back(current);
        if (has_key)
          current->object_ptr()->AddNamed(pending_key.c_str(), table);
        else
          current->object_ptr()->Append(table);
        has_key = false;
      }
      current = table;
      ++depth;
    } else if (piece == "}") {
      if (depth > 0) --depth;
      if (depth == 0) {
        current.release();
        enclosing.clear();
      } else if (!enclosing.empty()) {
        current = enclosing.back();
        enclosing.pop_back();
      }
    } else if (piece == ",") {
      if (depth == 0) ++index;
    } else if (depth == 0 || !current) {
      value_ref v = EvaluateText(engine, piece);
      if (index < names.size()) engine.Assign(names[index].c_str(), v, mode);
    } else {
      std::vector<std::string> parts = SplitKeepSeparators(piece, "=");
      varobject* table = current->object_ptr();
      if (parts.size() == 3 && parts[1] == "=") {
        table->AddNamed(unquote(parts[0]).c_str(), EvaluateText(engine, parts[2]));
      } else if (parts.size() == 2 && parts[1] == "=") {
        pending_key = unquote(parts[0]);
        has_key = true;
      } else {
        table->Append(EvaluateText(engine, piece));
      }
    }
  }
  return true;
}

}  // namespace os
