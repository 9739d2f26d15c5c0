#include "engine/expressions.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include "engine/inline_vector.h"
#include "engine/lexer.h"
#include "engine/text_memo.h"
#include "platform/text.h"
#include "values/limits.h"
#include "values/operators.h"
#include "values/script_class.h"
#include "values/varobject.h"

namespace os {
namespace {

// ---- reading ----
//
// An expression is read twice at most, each time by walk_expression, which cuts it into
// operands (runs of characters that are no operator characters), string literals and
// operator tokens. The first reading writes the normalized text and looks the names up; it
// alone decides whether the integer calculator takes the expression. Only when it does not
// does the second reading evaluate the values, with the names found by the first. Neither
// reading keeps a list as long as the expression: the normalized text is the one copy.

// A decimal whose exponent is signed, such as 1.5e-3: digits, a '.', digits, 'e' or 'E', a
// sign and digits. The sign belongs to the number, not to a subtraction.
bool is_signed_exponent_decimal(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && is_digit(t[i])) ++i;
  if (i == 0 || i >= t.size() || t[i] != '.') return false;
  ++i;
  while (i < t.size() && is_digit(t[i])) ++i;
  if (i + 2 >= t.size() || (t[i] != 'e' && t[i] != 'E') || (t[i + 1] != '+' && t[i + 1] != '-'))
    return false;
  for (i += 2; i < t.size(); ++i)
    if (!is_digit(t[i])) return false;
  return true;
}

// Whether the operand read so far is the mantissa of such a decimal ("1.5e"), so that the
// '+' or '-' at `sign` (followed by a digit) continues it.
bool continues_exponent(std::string_view text, size_t operand_start, size_t sign) {
  if (sign + 1 >= text.size() || !is_digit(text[sign + 1])) return false;
  std::string_view mantissa = trim(text.substr(operand_start, sign - operand_start));
  std::string probe(mantissa);
  probe += "+1";
  return is_signed_exponent_decimal(probe);
}

// Cuts an expression into its parts, in order:
//   visit.operand(raw)    a run of non-operator characters, untrimmed, possibly blank;
//   visit.literal(raw)    the content between a string literal's quotes, still escaped;
//   visit.token(token)    a run of operator characters (operator_token_length).
template <class Visit>
void walk_expression(std::string_view text, Visit& visit) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  size_t operand_start = i;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      visit.operand(text.substr(operand_start, i - operand_start));
      const size_t end = LiteralEnd(text, i);
      const size_t content_end = (end > i + 1 && text[end - 1] == '"') ? end - 1 : end;
      visit.literal(text.substr(i + 1, content_end - i - 1));
      i = operand_start = end;
      continue;
    }
    if (is_operator_char(c)) {
      if ((c == '+' || c == '-') && continues_exponent(text, operand_start, i)) {
        ++i;
        continue;
      }
      visit.operand(text.substr(operand_start, i - operand_start));
      const size_t n = operator_token_length(text, i);
      visit.token(text.substr(i, n));
      i = operand_start = i + n;
      continue;
    }
    ++i;
  }
  visit.operand(text.substr(operand_start));
}

// The normalized text only decides whether the integer calculator takes the expression, and
// that needs every character only while they are digits, operators and blanks. A string
// operand is appended up to its first other character, so that an expression on long texts
// does not copy them all once more.
void append_operand_text(std::string& out, const char* text) {
  const char* p = text;
  while (*p && (is_digit(*p) || is_operator_char(*p) || is_blank(*p))) ++p;
  out.append(text, *p ? p + 1 : p);
}

// Operands that may name a variable; a digit first never does.
bool may_be_name(std::string_view operand) {
  return !operand.empty() && !is_digit(operand[0]);
}

// An operand that names no variable, written as the normalized text has it: a hexadecimal
// number in decimal.
std::string constant_text(std::string_view operand) {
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
    if (is_signed_exponent_decimal(text))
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
  walk_expression(text, n);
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
    walk_expression(text, evaluator);
    value = evaluator.result();
  }
  return value;
}

// ---- templates ----
//
// An expression evaluated again and again (a loop's condition, a function's arithmetic) is read
// once into a template: its pieces in reading order (names, constants, literals, operator
// tokens) and the steps of the value-based evaluator in reverse Polish order, which depend
// only on the text. Evaluating it looks the names up and decides between the integer
// calculator and the values exactly as the two readings above do: the normalized text is
// built only when the pieces that never change are all digits, operators and blanks, and when
// every name then holds a plain non-negative integer, the integer calculator's compiled steps
// run on the numbers without any text at all.

struct expression_template {
  enum class kind : uint8_t { name, constant, literal, token };
  struct piece {
    kind what;
    std::string text;  // as the normalized text has it (a name: the name itself)
    value_ref value;   // a constant's or literal's value; a name's value when it names nothing
    int64_t number = 0;
    bool digits = false;  // the text is a non-empty run of digits
    scanned_name scan;    // a name as read for Lookup (set once the pieces stand)
  };
  struct step {
    bool is_operator;
    op_code op;
    uint32_t piece;  // the value piece an operand step pushes
  };

  std::vector<piece> pieces;
  std::vector<uint32_t> value_pieces;  // indexes of the pieces that are no tokens, in order
  std::vector<step> steps;
  // Every piece that is not a name consists of digits, operator characters and blanks: only
  // then can the integer calculator take the expression.
  bool may_be_integer = true;
  // The integer calculator's steps for the shape in which every value piece is one run of
  // digits, with tokens between them; empty when the text has no such shape.
  std::optional<integer_program> integer_shape;
  // A call shape's slot stands inside a piece of other text, not as a name of its own.
  bool slot_in_text = false;
};

bool all_digits(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!is_digit(c)) return false;
  return true;
}

bool digits_operators_blanks(std::string_view t) {
  for (char c : t)
    if (!is_digit(c) && !is_operator_char(c) && !is_blank(c)) return false;
  return true;
}

// Reads a text into a template: the same cuts as the two readings, the same sign rules.
struct template_builder {
  expression_template& t;
  CScript& engine;
  operator_reader<template_builder> calc{*this};
  bool after_operand = false;

  template_builder(expression_template& target, CScript& e) : t(target), engine(e) {}

  void add_value_piece(expression_template::piece p) {
    t.value_pieces.push_back(static_cast<uint32_t>(t.pieces.size()));
    t.steps.push_back({false, op_code::none, static_cast<uint32_t>(t.pieces.size())});
    t.pieces.push_back(std::move(p));
    after_operand = true;
  }
  void operand(std::string_view raw) {
    const std::string_view operand = trim(raw);
    if (operand.empty()) return;
    expression_template::piece p;
    p.what = may_be_name(operand) ? expression_template::kind::name
                                  : expression_template::kind::constant;
    const std::string text = constant_text(operand);
    p.value = new_value();
    if (is_signed_exponent_decimal(text))
      p.value->set_double(parse_double(text.c_str()));
    else
      p.value->set_text(text.c_str());
    p.text = p.what == expression_template::kind::name ? std::string(operand) : text;
    p.digits = all_digits(text);
    if (p.digits) p.number = parse_i8(text.c_str());
    if (p.what == expression_template::kind::constant && !digits_operators_blanks(text))
      t.may_be_integer = false;
    add_value_piece(std::move(p));
  }
  void literal(std::string_view raw) {
    expression_template::piece p;
    p.what = expression_template::kind::literal;
    p.text = Unescape(raw, engine.tab_escape(), engine.line_escape());
    p.value = new_value();
    p.value->set_raw_text(p.text.c_str());
    p.digits = all_digits(p.text);
    if (p.digits) p.number = parse_i8(p.text.c_str());
    if (!digits_operators_blanks(p.text)) t.may_be_integer = false;
    add_value_piece(std::move(p));
  }
  void token(std::string_view token) {
    t.pieces.push_back({expression_template::kind::token, std::string(token), {}, 0, false, {}});
    push_operator_token(token, after_operand, calc);
  }
  void apply(op_code op) { t.steps.push_back({true, op, 0}); }

  // The integer calculator's steps, when every value piece can be one run of digits (a name
  // at run time, a constant or literal now) and tokens stand between them.
  void compile_integer_shape() {
    if (!t.may_be_integer || t.value_pieces.empty()) return;
    std::string shape;
    bool after_value = false;
    for (const expression_template::piece& p : t.pieces) {
      if (p.what == expression_template::kind::token) {
        shape += p.text;
        after_value = false;
        continue;
      }
      if (after_value) return;  // two values side by side would read as one number
      if (p.what != expression_template::kind::name && !p.digits) return;
      shape += '1';
      after_value = true;
    }
    integer_program program = CompileIntegerCalc(shape);
    if (program.numbers != t.value_pieces.size()) return;
    t.integer_shape = std::move(program);
  }
};

std::unique_ptr<expression_template> build_template(CScript& engine, std::string_view text) {
  auto t = std::make_unique<expression_template>();
  template_builder builder(*t, engine);
  walk_expression(text, builder);
  builder.calc.finish();
  builder.compile_integer_shape();
  for (expression_template::piece& p : t->pieces) {
    if (p.what == expression_template::kind::name) p.scan = ScanName(p.text.c_str());
    // A call's place read as part of some other piece (a text that is no expression keeps
    // its own characters): the template cannot stand for the text with the temporaries'
    // names in those places.
    const bool whole_slot =
        p.what == expression_template::kind::name && p.text.size() == 2 && p.text[0] == kCallSlot;
    if (!whole_slot && p.text.find(kCallSlot) != std::string::npos) t->slot_in_text = true;
  }
  return t;
}

value_ref fresh_copy(const value_ref& v) {
  value_ref out = new_value();
  out->copy_from(*v);
  return out;
}

// A name's value as a number for the compiled integer steps, when its text form is a run of
// digits; false otherwise.
bool plain_number(const value_ref& v, int64_t& out) {
  if (!v) return false;
  if (v->is_i8()) {
    out = v->to_i8();
    return out >= 0;
  }
  if (v->is_string()) {
    const char* text = v->text_ptr();
    if (!text || !all_digits(text)) return false;
    out = parse_i8(text);
    return true;
  }
  return false;
}

// The slot a name of a call shape stands for (kCallSlot and a letter), or -1.
int call_slot_of(std::string_view name, size_t slot_count) {
  if (name.size() != 2 || name[0] != kCallSlot) return -1;
  const int slot = name[1] - 'a';
  return slot >= 0 && static_cast<size_t>(slot) < slot_count ? slot : -1;
}

// The compiled integer steps over names that are all locals (or call slots) holding plain
// numbers, as evaluate_template would run them. Nothing is copied and no getter can run on
// the way: when it does not apply, nothing has happened and the full evaluation follows.
bool integer_on_locals(CScript& engine, const expression_template& t, const value_ref* slots,
                       size_t slot_count, int64_t& result) {
  constexpr size_t kMost = 8;
  const size_t count = t.value_pieces.size();
  if (!t.integer_shape || count > kMost) return false;
  int64_t numbers[kMost];
  for (size_t k = 0; k < count; ++k) {
    const expression_template::piece& p = t.pieces[t.value_pieces[k]];
    if (p.what != expression_template::kind::name) {
      numbers[k] = p.number;
      continue;
    }
    const int slot = call_slot_of(p.text, slot_count);
    const value_ref* holder = slot >= 0 ? &slots[slot] : engine.LookupLocal(p.scan);
    if (!holder || !plain_number(*holder, numbers[k])) return false;
  }
  result = RunIntegerProgram(*t.integer_shape, numbers);
  return true;
}

value_ref evaluate_template(CScript& engine, const expression_template& t,
                            const value_ref* slots = nullptr, size_t slot_count = 0) {
  if (int64_t number = 0; integer_on_locals(engine, t, slots, slot_count, number)) {
    value_ref result = new_value();
    result->set_i8(number);
    return result;
  }
  // The names, looked up in reading order (a getter runs once for each).
  const size_t count = t.value_pieces.size();
  inline_vector<value_ref, 8> values(count);
  inline_vector<bool, 8> found(count);
  for (size_t k = 0; k < count; ++k) {
    const expression_template::piece& p = t.pieces[t.value_pieces[k]];
    if (p.what != expression_template::kind::name) continue;
    if (const int slot = call_slot_of(p.text, slot_count); slot >= 0) {
      found[k] = true;
      values[k] = slots[slot];
      continue;
    }
    bool was_found = false;
    value_ref& holder = engine.Lookup(p.scan, p.text.c_str(), was_found);
    if (was_found) {
      found[k] = true;
      values[k] = holder;
    }
  }
  if (t.integer_shape) {
    // Every name found and holding a plain number: the compiled steps, on the numbers alone.
    // (A name that names nothing stands for its own text, which starts with no digit.)
    inline_vector<int64_t, 8> numbers(count);
    bool plain = true;
    for (size_t k = 0; k < count && plain; ++k) {
      const expression_template::piece& p = t.pieces[t.value_pieces[k]];
      if (p.what == expression_template::kind::name)
        plain = found[k] && plain_number(values[k], numbers[k]);
      else
        numbers[k] = p.number;
    }
    if (plain) {
      value_ref result = new_value();
      result->set_i8(RunIntegerProgram(*t.integer_shape, numbers.data()));
      return result;
    }
  }
  value_ref result = new_value();
  if (t.may_be_integer) {
    bool integer = true;
    for (size_t k = 0; k < count && integer; ++k)
      if (t.pieces[t.value_pieces[k]].what == expression_template::kind::name && !found[k])
        integer = false;
    if (integer) {
      std::string n;
      size_t k = 0;
      for (const expression_template::piece& p : t.pieces) {
        if (p.what == expression_template::kind::token) {
          n += p.text;
          continue;
        }
        if (p.what == expression_template::kind::name) {
          const value_ref& v = values[k];
          if (v && v->is_string())
            append_operand_text(n, v->text_ptr());
          else
            n += to_text(v);
        } else {
          n += p.text;
        }
        ++k;
      }
      if (trim(n).empty()) {
        result->set_raw_text("");
        return result;
      }
      if (takes_integer_path(n)) {
        std::string compact;
        compact.reserve(n.size());
        for (char c : n)
          if (!is_blank(c)) compact += c;
        result->set_i8(IntegerCalc(compact));
        return result;
      }
    }
  }
  // The value-based evaluator over the template's steps.
  std::vector<value_ref> stack;
  stack.reserve(count);
  size_t next = 0;
  for (const expression_template::step& s : t.steps) {
    if (!s.is_operator) {
      const expression_template::piece& p = t.pieces[s.piece];
      const size_t k = next++;
      if (found[k])
        stack.push_back(values[k] ? std::move(values[k]) : new_value());
      else
        stack.push_back(fresh_copy(p.value));
      continue;
    }
    if (s.op == op_code::bang) {
      if (!stack.empty()) stack.back() = NotOp(*stack.back());
    } else if (s.op == op_code::negate) {
      if (!stack.empty()) stack.back() = NegateOp(stack.back());
    } else if (info(s.op).operands == 2 && stack.size() >= 2) {
      value_ref right = std::move(stack.back());
      stack.pop_back();
      if (!value_evaluator::append_to_unshared_text(stack.back(), s.op, *right))
        stack.back() = BinaryOp(*stack.back(), s.op, *right);
    }
  }
  return stack.empty() ? result : stack.back();
}

// A text's templates, one for each setting of the two escape flags (a literal's value depends
// on them). Each is made when first asked for and then kept as it is: an evaluation of a
// template may run script code that asks for the same text again.
struct template_variants {
  std::array<std::unique_ptr<expression_template>, 4> by_escapes;
};

size_t escapes_index(const CScript& engine) {
  return (engine.tab_escape() ? 2 : 0) + (engine.line_escape() ? 1 : 0);
}

const expression_template* variant_for(CScript& engine, template_variants& variants,
                                       std::string_view text) {
  std::unique_ptr<expression_template>& slot = variants.by_escapes[escapes_index(engine)];
  if (!slot) slot = build_template(engine, text);
  return slot.get();
}

}  // namespace

// Templates by text (text_memo: long texts are read as they come); texts with temporaries'
// names, which never come again, are read as they come too.
struct template_memo {
  text_memo<template_variants> templates;
};

void memo_deleter::operator()(template_memo* memo) const {
  delete memo;
}

template_memo& engine_caches::templates() {
  if (!templates_) templates_.reset(new template_memo());
  return *templates_;
}

namespace {

const expression_template* cached_template(CScript& engine, std::string_view text) {
  if (!engine.caches().on() || !memo_keeps(text)) return nullptr;
  auto& cache = engine.caches().templates().templates;
  template_variants* variants = cache.find_or_make(text, [] { return template_variants{}; });
  if (!variants) return nullptr;  // a text the memo does not keep is read as it comes
  return variant_for(engine, *variants, text);
}

// Whether ExpressionValue looks the whole text up as one name before reading it.
bool looked_up_whole(std::string_view text) {
  return may_be_name(text) && text.find_first_of("+-*/><&|(!=^% ,") == std::string_view::npos;
}

}  // namespace

// ---- prepared texts ----

struct prepared_value {
  enum class form { nil, literal, other };
  std::string text;  // trimmed
  form what = form::other;
  bool lookup_first = false;    // `other`: the whole text may be a name
  scanned_name name;            // ... read over `text`
  bool never_cached = false;    // the memo would never keep a template of this text
  mutable template_variants t;  // made on first use, as the memo would
};

std::shared_ptr<const prepared_value> PrepareValue(std::string_view input) {
  auto p = std::make_shared<prepared_value>();
  p->text = std::string(trim(input));
  const std::string_view text = p->text;
  if (text.size() == 3 && equals_nocase(text, "nil")) {
    p->what = prepared_value::form::nil;
  } else if (IsStringLiteral(text)) {
    p->what = prepared_value::form::literal;
  } else {
    p->lookup_first = looked_up_whole(text);
    if (p->lookup_first) p->name = ScanName(p->text.c_str());
  }
  p->never_cached = !memo_keeps(text) || names_temporary(text);
  return p;
}

namespace {

// The template the memo would give for the prepared text, held by the text itself.
// Made apart from prepared_template, which then stays small enough to run in line.
[[gnu::noinline]] const expression_template* make_prepared_template(CScript& engine,
                                                                    const prepared_value& p) {
  return variant_for(engine, p.t, p.text);
}

const expression_template* prepared_template(CScript& engine, const prepared_value& p) {
  if (!engine.caches().on() || p.never_cached) return nullptr;
  const auto& slot = p.t.by_escapes[escapes_index(engine)];
  if (slot) return slot.get();
  return make_prepared_template(engine, p);
}

}  // namespace

value_ref PreparedValue(CScript& engine, const prepared_value& p) {
  switch (p.what) {
    case prepared_value::form::nil:
    case prepared_value::form::literal:
      return ExpressionValue(engine, p.text);
    case prepared_value::form::other:
      break;
  }
  if (p.lookup_first) {
    bool found = false;
    value_ref& holder = engine.Lookup(p.name, p.text.c_str(), found);
    if (found) return holder ? holder : new_value();
  }
  if (const expression_template* t = prepared_template(engine, p))
    return evaluate_template(engine, *t);
  return evaluate_expression(engine, p.text);
}

bool PreparedInteger(CScript& engine, const prepared_value& p, int64_t& number) {
  // A whole name gives its own holder, not a number.
  if (p.what != prepared_value::form::other || p.lookup_first) return false;
  const expression_template* t = prepared_template(engine, p);
  return t && integer_on_locals(engine, *t, nullptr, 0, number);
}

value_ref PreparedShapeValue(CScript& engine, const prepared_value& shape, const value_ref* slots,
                             size_t slot_count) {
  assert(slot_count > 0 && slot_count <= kMaxCallSlots);
  if (const int slot = call_slot_of(shape.text, slot_count); slot >= 0)
    return slots[slot] ? slots[slot] : new_value();
  const expression_template* t = prepared_template(engine, shape);
  if (!t || t->slot_in_text) return value_ref();  // the calling text is rebuilt instead
  return evaluate_template(engine, *t, slots, slot_count);
}

// ---- assignment and evaluation ----

value_ref ExpressionValue(CScript& engine, std::string_view input) {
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
    value_ref* holder = nullptr;
    if (looked_up_whole(text)) {
      const std::string whole(text);
      holder = &engine.Lookup(whole.c_str(), found);
    }
    if (found) {
      value = *holder;
      if (!value) value = new_value();
    } else if (const expression_template* t = cached_template(engine, text)) {
      value = evaluate_template(engine, *t);
    } else {
      value = evaluate_expression(engine, text);
    }
  }
  return value;
}

void AssignExpression(CScript& engine, const std::string& name, std::string_view input,
                      assign_mode mode) {
  if (name == "_") return;
  value_ref value = ExpressionValue(engine, input);
  if (!name.empty()) engine.Assign(name.c_str(), value, mode);
}

}  // namespace os
