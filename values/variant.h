// The script value (_variant_), its holder, conversions and the nil pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "values/script_shared_ptr.h"

namespace os {

class varobject;
class varstream;

enum class value_tag : int32_t {
  empty = 0,
  string = 1,
  i8 = 2,
  ui8 = 3,
  dbl = 4,
  object = 5,
  stream = 6,
};

// What a text looks like as a number.
enum class number_form { string, integer, decimal };

number_form classify_number_text(const char* text);

// Base-10 parses with strtoll / strtoull / strtod semantics; a null text gives 0.
int64_t parse_i8(const char* text);
uint64_t parse_ui8(const char* text);
double parse_double(const char* text);

// The text form of a double: 16 significant digits, never trimmed.
std::string double_to_text(double value);

class _variant_ {
 public:
  _variant_() = default;
  ~_variant_() {
    if (owns_payload()) clear();
  }
  _variant_(const _variant_&) = delete;
  _variant_& operator=(const _variant_&) = delete;

  // Stores `text` as an i8 or a double when it reads as one, else as a string.
  void set_text(const char* text);
  void set_text(const std::string& text) { set_text(text.c_str()); }
  // Stores a copy of `text` as a string, never as a number.
  void set_raw_text(const char* text);
  void set_raw_text(const std::string& text) { set_raw_text(text.c_str()); }
  // Adopts a buffer allocated with new[] as the string payload.
  void take_text(char* buffer);
  // Appends to a string value in place, growing its buffer geometrically, so that a text
  // built piece by piece is copied a constant number of times on average.
  void append_text(const char* more, size_t length);
  void set_i8(int64_t n) {
    if (owns_payload()) clear();
    tag_ = value_tag::i8;
    payload_.i8 = n;
  }
  void set_ui8(uint64_t n);
  void set_double(double x);
  void set_object(varobject* object);
  void set_stream(varstream* stream);
  void clear();
  void copy_from(const _variant_& src);

  value_tag tag() const { return tag_; }
  const char* text_ptr() const { return tag_ == value_tag::string ? payload_.text : nullptr; }
  varobject* object_ptr() const { return tag_ == value_tag::object ? payload_.object : nullptr; }
  varstream* stream_ptr() const { return tag_ == value_tag::stream ? payload_.stream : nullptr; }

  bool is_empty() const { return tag_ == value_tag::empty; }
  bool is_string() const { return tag_ == value_tag::string; }
  bool is_i8() const { return tag_ == value_tag::i8; }
  bool is_ui8() const { return tag_ == value_tag::ui8; }
  bool is_double() const { return tag_ == value_tag::dbl; }
  bool is_object() const { return tag_ == value_tag::object; }
  bool is_stream() const { return tag_ == value_tag::stream; }
  bool is_number() const { return is_i8() || is_ui8() || is_double(); }

  std::string to_text() const;
  int64_t to_i8() const { return tag_ == value_tag::i8 ? payload_.i8 : other_to_i8(); }
  uint64_t to_ui8() const;
  double to_double() const;
  bool is_true() const;
  bool equals(const _variant_& other) const;
  bool matches_name(const char* name) const;
  const char* type_name() const;

 private:
  // A string, a table or a stream: clear() has something to free. Any other value keeps
  // no text length or room either.
  bool owns_payload() const {
    return tag_ == value_tag::string || tag_ == value_tag::object || tag_ == value_tag::stream;
  }
  int64_t other_to_i8() const;

  value_tag tag_ = value_tag::empty;
  // For a string grown by append_text: its length and the room of its buffer (0 otherwise).
  uint32_t text_length_ = 0;
  uint32_t text_capacity_ = 0;
  union {
    char* text;
    int64_t i8;
    uint64_t ui8;
    double dbl;
    varobject* object;
    varstream* stream;
  } payload_{};
};

using value_ref = script_shared_ptr<_variant_>;

// A holder with a new empty value.
inline value_ref new_value() {
  return make_script_shared<_variant_>();
}

// Holders with a new value of one kind.
value_ref raw_text_value(const char* text);  // a string, never a number
value_ref text_value(const char* text);      // a number when the text reads as one
value_ref i8_value(int64_t n);
value_ref ui8_value(uint64_t n);
value_ref double_value(double x);

// "nil" for a holder without a value, else the value's type name.
const char* type_name(const value_ref& holder);

// Text form of a holder; a nil holder reads as an empty value.
std::string to_text(const value_ref& holder);

// The pool of holders handed out by reference when a lookup finds nothing (one per thread).
// A reference is valid only until the next pool operation.
value_ref& get_nil_ref();
value_ref& get_temp_ref();
void clear_pool();

}  // namespace os
