// Expression templates: an expression read once and replayed, and texts prepared once; the
// value of an expression (ExpressionValue) by its template when the text has one, or else
// read as it comes (expressions.cpp).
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

#include "engine/expression_reader.h"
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
    if (IsSignedExponentDecimal(text))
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
  WalkExpression(text, builder);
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
