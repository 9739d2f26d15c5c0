/*
 * Implements the script value: recognizing and parsing number text, formatting doubles, the
 * setters of _variant_, conversions and comparisons across kinds, holder factories, and a
 * per-thread pool of holders. Every setter frees the old payload through clear() before storing
 * the new one. clear() frees strings and streams directly but hands tables to free_table, which
 * drains nested tables from a work list instead of recursing. Text length is checked against
 * kMaxTextLength before any buffer is allocated or adopted, so an over-long text throws and leaves
 * the value unchanged. The pool is a per-thread deque whose free entries get_nil_ref and
 * get_temp_ref reuse before appending.
 */
#include "values/variant.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "platform/thread_exit.h"
#include "values/limits.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {

// ---- number recognition and parsing ----

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// check_text_length throws before anything is allocated, so an over-long text leaks nothing.
char* copy_text(const char* text) {
  size_t n = std::strlen(text);
  check_text_length(n);
  char* buffer = new char[n + 1];
  std::memcpy(buffer, text, n + 1);
  return buffer;
}

// Tables are freed one at a time from a work list. Freeing a table releases its entries; a
// table among them that goes too is queued here instead of being freed inside the first, so
// long chains and deeply nested tables never recurse on the machine stack.
thread_local std::vector<varobject*>* t_tables_to_free = nullptr;

// Deleting a table clears its entries, which can call back here. While a drain is running on this
// thread, the pointer is set, and the table is only queued.
void free_table(varobject* table) {
  if (t_tables_to_free) {
    t_tables_to_free->push_back(table);
    return;
  }
  // Only the outermost call gets here; pending lives on its frame. Example: A holds B, which holds
  // C. Deleting A queues B, the loop pops B, deleting B queues C, and so on, so stack depth stays
  // constant.
  std::vector<varobject*> pending{table};
  t_tables_to_free = &pending;
  while (!pending.empty()) {
    varobject* next = pending.back();
    pending.pop_back();
    delete next;
  }
  // Reset so that the next free on this thread starts a new drain rather than pushing onto a dead
  // vector.
  t_tables_to_free = nullptr;
}

}  // namespace

void check_text_length(size_t length) {
  if (length > kMaxTextLength)
    throw value_limit_error("text of " + std::to_string(length) + " bytes is longer than " +
                            std::to_string(kMaxTextLength) + " bytes");
}

// Leading blanks, a '-', and blanks after the sign are allowed, and trailing blanks are ignored. "
// -12 " is an integer, "1.5" and "1.5e3" are decimals, and "15e3", "-" and "" are strings.
number_form classify_number_text(const char* text) {
  if (!text) return number_form::string;
  const char* p = text;
  while (is_blank(*p)) ++p;
  if (*p == '-') ++p;
  if (*p == '\0') return number_form::string;
  while (is_blank(*p)) ++p;
  if (*p == '\0' || !is_digit(*p)) return number_form::string;
  const char* body = p;
  const char* end = p + std::strlen(p);
  while (end > body + 1 && is_blank(end[-1])) --end;
  int dots = 0, exponents = 0;
  bool all_digits = true;
  for (const char* q = body; q < end; ++q) {
    if (is_digit(*q)) continue;
    all_digits = false;
    if (*q == '.') {
      if (++dots > 1) return number_form::string;
    } else if (*q == 'e' || *q == 'E') {
      if (++exponents > 1) return number_form::string;
    } else {
      return number_form::string;
    }
  }
  // A single dot decides it, with or without an exponent. An exponent alone never makes the text a
  // number, so "15e3" fails the all_digits test below.
  if (dots == 1) return number_form::decimal;
  return all_digits ? number_form::integer : number_form::string;
}

// strtoll stops at the first non-digit and saturates on overflow; errno is not checked, so
// "99999999999999999999" gives the int64 maximum.
int64_t parse_i8(const char* text) {
  return text ? std::strtoll(text, nullptr, 10) : 0;
}

uint64_t parse_ui8(const char* text) {
  return text ? std::strtoull(text, nullptr, 10) : 0;
}

double parse_double(const char* text) {
  return text ? std::strtod(text, nullptr) : 0.0;
}

// Always 16 significant digits. For 1234.5, %.15e gives "1.234500000000000e+03", so digits is
// "1234500000000000" and point is 4, giving "1234.500000000000". For 0.05, point is -1, giving
// "0.05000000000000000".
std::string double_to_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // %.15e yields the 16 significant digits rounded as ecvt rounds them, and the exponent.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15e", std::fabs(value));
  std::string digits;
  const char* p = buffer;
  for (; *p && *p != 'e'; ++p)
    if (is_digit(*p)) digits += *p;
  int exponent = (*p == 'e') ? std::atoi(p + 1) : 0;
  int point = (value == 0.0) ? 1 : exponent + 1;  // digits before the decimal point

  // The digits came from fabs, so the sign comes from signbit alone; -0.0 gives
  // "-0.000000000000000".
  std::string out = std::signbit(value) ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point <= 15) {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  } else {
    // Large magnitudes keep all 16 digits in exponent form ("e15", no sign, so that the
    // text still reads as a decimal).
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "e%d", point - 1);
    out += exp_text;
  }
  return out;
}

// ---- _variant_ ----

void _variant_::clear() {
  // Only strings, tables and streams own memory; the other kinds just reset. The length fields are
  // zeroed so that a later append measures afresh.
  switch (tag_) {
    case value_tag::string:
      delete[] payload_.text;
      break;
    case value_tag::object:
      free_table(payload_.object);
      break;
    case value_tag::stream:
      delete payload_.stream;
      break;
    default:
      break;
  }
  tag_ = value_tag::empty;
  payload_.ui8 = 0;
  text_length_ = text_capacity_ = 0;
}

void _variant_::append_text(const char* more, size_t length) {
  assert(tag_ == value_tag::string && payload_.text);
  // A capacity of 0 means the buffer came from set_raw_text or take_text, whose length is unknown.
  // It is measured and taken as full, so the first append reallocates.
  if (text_capacity_ == 0) {
    text_length_ = static_cast<uint32_t>(std::strlen(payload_.text));
    text_capacity_ = text_length_;
  }
  const size_t total = size_t{text_length_} + length;
  check_text_length(total);
  if (total > text_capacity_) {
    // Doubling is capped at kMaxTextLength but never below total. Example: length 10 and room 10,
    // plus 3 bytes, gives room max(13, 20) = 20.
    const size_t room = std::max(total, std::min(size_t{text_capacity_} * 2, kMaxTextLength));
    char* grown = new char[room + 1];
    std::memcpy(grown, payload_.text, text_length_);
    delete[] payload_.text;
    payload_.text = grown;
    text_capacity_ = static_cast<uint32_t>(room);
  }
  std::memcpy(payload_.text + text_length_, more, length);
  text_length_ = static_cast<uint32_t>(total);
  payload_.text[total] = '\0';
}

void _variant_::set_text(const char* text) {
  switch (classify_number_text(text)) {
    case number_form::integer:
      set_i8(parse_i8(text));
      break;
    case number_form::decimal:
      set_double(parse_double(text));
      break;
    case number_form::string:
      set_raw_text(text);
      break;
  }
}

void _variant_::set_raw_text(const char* text) {
  // The copy is made before clear(), so a text pointing into this value's own buffer is still
  // readable. A null text is stored as an empty string.
  if (tag_ == value_tag::string && payload_.text == text) return;
  char* copy = copy_text(text ? text : "");
  clear();
  tag_ = value_tag::string;
  payload_.text = copy;
}

void _variant_::take_text(char* buffer) {
  if (tag_ == value_tag::string && payload_.text == buffer) return;
  // When the text is too long, the buffer is freed and the call throws, leaving the value as it
  // was. A null buffer leaves the value empty.
  if (const size_t n = buffer ? std::strlen(buffer) : 0; n > kMaxTextLength) {
    delete[] buffer;  // the value adopts it or nobody does
    check_text_length(n);
  }
  clear();
  if (!buffer) return;
  tag_ = value_tag::string;
  payload_.text = buffer;
}

void _variant_::set_ui8(uint64_t n) {
  clear();
  tag_ = value_tag::ui8;
  payload_.ui8 = n;
}

void _variant_::set_double(double x) {
  clear();
  tag_ = value_tag::dbl;
  payload_.dbl = x;
}

void _variant_::set_object(varobject* object) {
  // Setting the same pointer again returns early; otherwise clear() would free the table about to
  // be stored. The value takes ownership, and null leaves it empty.
  if (tag_ == value_tag::object && payload_.object == object) return;
  clear();
  if (!object) return;
  tag_ = value_tag::object;
  payload_.object = object;
}

void _variant_::set_stream(varstream* stream) {
  if (tag_ == value_tag::stream && payload_.stream == stream) return;
  clear();
  if (!stream) return;
  tag_ = value_tag::stream;
  payload_.stream = stream;
}

void _variant_::copy_from(const _variant_& src) {
  if (&src == this) return;
  switch (src.tag_) {
    case value_tag::empty:
      clear();
      break;
    case value_tag::string:
      set_raw_text(src.payload_.text);
      break;
    case value_tag::i8:
      set_i8(src.payload_.i8);
      break;
    case value_tag::ui8:
      set_ui8(src.payload_.ui8);
      break;
    case value_tag::dbl:
      set_double(src.payload_.dbl);
      break;
    case value_tag::object:
      // Tables are copied through shallow_table_copy and streams through a new varstream assigned
      // from the source, so the two values never share a payload.
      set_object(shallow_table_copy(*src.payload_.object));
      break;
    case value_tag::stream: {
      auto* copy = new varstream();
      copy->assign(*src.payload_.stream);
      set_stream(copy);
      break;
    }
  }
}

std::string _variant_::to_text() const {
  switch (tag_) {
    // An empty value reads as "0", and tables and streams read as "1".
    case value_tag::empty:
      return "0";
    case value_tag::string:
      return payload_.text;
    case value_tag::i8:
      return std::to_string(payload_.i8);
    case value_tag::ui8:
      return std::to_string(payload_.ui8);
    case value_tag::dbl:
      return double_to_text(payload_.dbl);
    case value_tag::object:
    case value_tag::stream:
      return "1";
  }
  return {};
}

namespace {

// Truncation toward zero that saturates instead of overflowing.
int64_t double_to_i8(double x) {
  // 9223372036854775808.0 is 2^63, the first double above the int64 range, so anything from there
  // up saturates. -2^63 itself converts exactly.
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

uint64_t double_to_ui8(double x) {
  if (std::isnan(x)) return 0;
  // Negatives are truncated as signed and then reinterpreted: -1.5 becomes -1, then
  // 18446744073709551615.
  if (x < 0) return static_cast<uint64_t>(double_to_i8(x));
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

}  // namespace

int64_t _variant_::other_to_i8() const {
  switch (tag_) {
    case value_tag::string:
      return parse_i8(payload_.text);
    case value_tag::i8:
      return payload_.i8;
    case value_tag::ui8:
      return static_cast<int64_t>(payload_.ui8);
    case value_tag::dbl:
      return double_to_i8(payload_.dbl);
    default:
      return 0;
  }
}

uint64_t _variant_::to_ui8() const {
  switch (tag_) {
    case value_tag::string:
      return parse_ui8(payload_.text);
    case value_tag::i8:
      return static_cast<uint64_t>(payload_.i8);
    case value_tag::ui8:
      return payload_.ui8;
    case value_tag::dbl:
      return double_to_ui8(payload_.dbl);
    default:
      return 0;
  }
}

double _variant_::to_double() const {
  switch (tag_) {
    case value_tag::string:
      return parse_double(payload_.text);
    case value_tag::i8:
      return static_cast<double>(payload_.i8);
    case value_tag::ui8:
      return static_cast<double>(payload_.ui8);
    case value_tag::dbl:
      return payload_.dbl;
    default:
      return 0.0;
  }
}

bool _variant_::is_true() const {
  switch (tag_) {
    case value_tag::string:
      return payload_.text != nullptr;
    case value_tag::i8:
      // Only positive numbers are true, so -3 and -0.5 are false. A string is true whenever its
      // buffer exists, which includes the empty string stored by set_raw_text.
      return payload_.i8 > 0;
    case value_tag::ui8:
      return payload_.ui8 != 0;
    case value_tag::dbl:
      return payload_.dbl > 0.0;
    case value_tag::object:
      return payload_.object != nullptr;
    case value_tag::stream:
      return payload_.stream != nullptr;
    default:
      return false;
  }
}

bool _variant_::equals(const _variant_& b) const {
  const _variant_& a = *this;
  // Only strings and numbers can be equal; a table, a stream or an empty value never equals
  // anything, not even itself.
  if (!(a.is_string() || a.is_number()) || !(b.is_string() || b.is_number())) return false;
  switch (a.tag_) {
    case value_tag::string:
      switch (b.tag_) {
        case value_tag::string:
          return std::strcmp(a.payload_.text, b.payload_.text) == 0;
        case value_tag::i8:
          // The string is parsed in the other side's kind, so "12abc" equals i8 12 because strtoll
          // stops at 'a'.
          return parse_i8(a.payload_.text) == b.payload_.i8;
        case value_tag::ui8:
          return parse_ui8(a.payload_.text) == b.payload_.ui8;
        default:
          return parse_double(a.payload_.text) == b.payload_.dbl;
      }
    case value_tag::i8:
    case value_tag::ui8: {
      const bool is_signed = a.tag_ == value_tag::i8;
      switch (b.tag_) {
        case value_tag::string:
          return is_signed ? a.payload_.i8 == parse_i8(b.payload_.text)
                           : a.payload_.ui8 == parse_ui8(b.payload_.text);
        case value_tag::i8:
        case value_tag::ui8:
          // Signed and unsigned compare bit patterns: i8 -1 equals ui8 18446744073709551615.
          return a.payload_.ui8 == b.payload_.ui8;
        default:
          return a.to_double() == b.payload_.dbl;
      }
    }
    default:  // double
      switch (b.tag_) {
        case value_tag::string:
          return a.payload_.dbl == parse_double(b.payload_.text);
        default:
          return a.payload_.dbl == b.to_double();
      }
  }
}

bool _variant_::matches_name(const char* name) const {
  if (!name) return false;
  switch (tag_) {
    case value_tag::string:
      // Most keys differ at the first character: no call for those.
      return payload_.text && payload_.text[0] == name[0] && std::strcmp(payload_.text, name) == 0;
    case value_tag::i8:
      // A numeric key parses the name, so i8 key 5 matches both "5" and "05".
      return parse_i8(name) == payload_.i8;
    case value_tag::ui8:
      return parse_ui8(name) == payload_.ui8;
    case value_tag::dbl:
      return parse_double(name) == payload_.dbl;
    default:
      return false;
  }
}

const char* _variant_::type_name() const {
  switch (tag_) {
    case value_tag::empty:
      return "empty";
    case value_tag::string:
      return "string";
    case value_tag::i8:
      return "i8";
    case value_tag::ui8:
      return "ui8";
    case value_tag::dbl:
      return "double";
    case value_tag::object:
      return "object";
    case value_tag::stream:
      return "stream";
  }
  return "empty";
}

value_ref raw_text_value(const char* text) {
  value_ref v = new_value();
  v->set_raw_text(text);
  return v;
}

value_ref text_value(const char* text) {
  value_ref v = new_value();
  v->set_text(text);
  return v;
}

value_ref i8_value(int64_t n) {
  value_ref v = new_value();
  v->set_i8(n);
  return v;
}

value_ref ui8_value(uint64_t n) {
  value_ref v = new_value();
  v->set_ui8(n);
  return v;
}

value_ref double_value(double x) {
  value_ref v = new_value();
  v->set_double(x);
  return v;
}

const char* type_name(const value_ref& holder) {
  return holder ? holder->type_name() : "nil";
}

std::string to_text(const value_ref& holder) {
  return holder ? holder->to_text() : "0";
}

// ---- the nil pool ----
//
// Each thread has its own pool: a reference handed out stays valid until that thread's next
// pool operation, so one engine clearing its temporaries never pulls a holder from under a
// script thread running another engine.

namespace {

// A deque keeps references to earlier holders valid while new ones are appended. It lives on
// the heap and goes at the thread's end through the platform's thread-end work, since a
// thread-local with a destructor is not dependable there on every system.
thread_local std::deque<value_ref>* t_holders = nullptr;

// The pointer is cleared before the delete, so a later pool() on this thread starts a new deque
// instead of reaching the freed one.
void free_holders(void* holders) {
  t_holders = nullptr;
  delete static_cast<std::deque<value_ref>*>(holders);
}

// Created on first use and registered for thread-end cleanup once per thread.
std::deque<value_ref>& pool() {
  if (!t_holders) {
    t_holders = new std::deque<value_ref>();
    // Should the thread's table be full, the pool stays until the process ends.
    platform::at_thread_exit(free_holders, t_holders);
  }
  return *t_holders;
}

}  // namespace

// Appending at the end of a deque keeps earlier references valid. A caller that stores a value
// into the returned holder takes it out of reuse, because later calls skip non-nil holders.
value_ref& get_nil_ref() {
  for (value_ref& holder : pool())
    if (holder.is_nil()) return holder;
  pool().emplace_back();
  return pool().back();
}

// Nil holders are skipped. A holder is reused only when unique() holds for it, and its value is
// cleared first; otherwise a holder with a new empty value is appended.
value_ref& get_temp_ref() {
  for (value_ref& holder : pool()) {
    if (holder && holder.unique()) {
      holder->clear();
      return holder;
    }
  }
  pool().push_back(new_value());
  return pool().back();
}

// Every reference handed out earlier on this thread becomes invalid, and values held only by the
// pool are freed.
void clear_pool() {
  pool().clear();
}

}  // namespace os
