#include "system/wstr.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "values/builtin_object.h"
#include "values/host_module.h"
#include "values/nocase_string.h"
#include "values/varstream.h"

namespace os {
namespace {

enum method : int32_t {
  kSize = 1,
  kAscii,
  kSubstr,
  kInsert,
  kCombine,
  kReplace,
  kErase,
  kClear,
  kFind,
  kRfind,
  kLower,
  kUpper,
  kCompare,
  kComparei,
  kAt,
  kAppend,
};

const method_name kMethods[] = {
    {"size", kSize},       {"ascii", kAscii},       {"substr", kSubstr}, {"insert", kInsert},
    {"combine", kCombine}, {"replace", kReplace},   {"erase", kErase},   {"clear", kClear},
    {"find", kFind},       {"rfind", kRfind},       {"lower", kLower},   {"upper", kUpper},
    {"compare", kCompare}, {"comparei", kComparei}, {"at", kAt},         {"append", kAppend},
};

const method_name kCodePages[] = {
    {"utf8", 65001}, {"acp", 0},     {"utf7", 65000}, {"thread_acp", 3},
    {"oemcp", 1},    {"symbol", 42}, {"maccp", 2},
};

constexpr uint64_t kMaxPosition = 0xFFFFFFFFull;

// The system's placeholders for the ANSI (0, 3), OEM (1) and Mac (2) code pages, resolved to
// the code page they stand for here. The program runs no locale of its own, so OEM text is
// the US OEM page and Mac text Mac Roman.
unsigned resolve(unsigned code_page) {
  switch (code_page) {
    case 0:
    case 3:
      return platform::ansi_code_page();
    case 1:
      return 437;
    case 2:
      return 10000;
    default:
      return code_page;
  }
}

std::u16string widen(const std::string& narrow, unsigned code_page) {
  std::u16string wide;
  if (!platform::narrow_to_wide(narrow, resolve(code_page), wide)) wide.clear();
  return wide;
}

std::string narrow(const std::u16string& wide, unsigned code_page) {
  std::string text;
  if (!platform::wide_to_narrow(wide, resolve(code_page), text)) text.clear();
  return text;
}

unsigned code_page_at(value_ref* args, int argc, int index) {
  return index < argc ? code_page_named(args[index]) : 0;
}

// A value's text as wide text in a code page.
std::u16string wide_of(const value_ref& value, unsigned code_page) {
  return widen(value->to_text(), code_page);
}

wstr* as_wstr(const value_ref& value) {
  return value && value->is_object() ? dynamic_cast<wstr*>(value->object_ptr()) : nullptr;
}

// The C locale's case mapping, which changes only ASCII letters.
char16_t lower_unit(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}
char16_t upper_unit(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

int64_t ordinal_compare(const std::u16string& a, const std::u16string& b, bool ignore_case) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = ignore_case ? lower_unit(a[i]) : a[i];
    const char16_t y = ignore_case ? lower_unit(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void set_narrow(value_ref& result, const std::string& text) {
  result = new_value();
  result->set_text(text);
}

}  // namespace

unsigned code_page_named(const value_ref& name) {
  if (!name || !name->is_string()) return 0;
  const int32_t found = find_method_id(kCodePages, name->text_ptr());
  return found == kNoMethod ? 0 : static_cast<unsigned>(found);
}

wstr::wstr(std::u16string text) : text_(std::move(text)) {
  mark_builtin(*this, "cwstr");
}

int32_t wstr::GetMethodId(const char* name) {
  const int32_t id = find_method_id(kMethods, name);
  return id != kNoMethod ? id : varobject::GetMethodId(name);
}

void wstr::substr(value_ref* args, int argc, value_ref& result) {
  std::u16string piece;
  if (argc >= 2) {
    const int64_t pos = args[0]->to_i8();
    const int64_t count = args[1]->to_i8();
    if (pos >= 0 && static_cast<uint64_t>(pos) <= kMaxPosition && count > 0 &&
        static_cast<uint64_t>(pos) < text_.size())
      piece = text_.substr(static_cast<size_t>(pos),
                           static_cast<size_t>(std::min<uint64_t>(count, text_.size() - pos)));
  }
  set_narrow(result, narrow(piece, code_page_at(args, argc, 2)));
}

uint64_t wstr::insert(value_ref* args, int argc) {
  if (argc >= 2) {
    const int64_t pos = args[0]->to_i8();
    const std::u16string more = wide_of(args[1], code_page_at(args, argc, 2));
    if (pos == -1)
      text_ += more;
    else if (pos >= 0 && static_cast<uint64_t>(pos) <= text_.size())
      text_.insert(static_cast<size_t>(pos), more);
  }
  return text_.size();
}

bool wstr::replace(value_ref* args, int argc) {
  if (argc < 3) return false;
  const unsigned code_page = code_page_named(args[2]);
  const std::u16string old_text = wide_of(args[0], code_page);
  if (old_text.empty()) return false;
  const size_t at = text_.find(old_text);
  if (at == std::u16string::npos) return false;
  text_.replace(at, old_text.size(), wide_of(args[1], code_page));
  return true;
}

uint64_t wstr::erase(value_ref* args, int argc) {
  if (argc < 1) return text_.size();
  const int64_t pos = args[0]->to_i8();
  int64_t count = argc >= 2 ? args[1]->to_i8() : 1;
  if (count == -1) count = static_cast<int64_t>(text_.size()) - pos;
  if (pos >= 0 && static_cast<uint64_t>(pos) <= kMaxPosition &&
      static_cast<uint64_t>(pos) < text_.size() && count > 0)
    text_.erase(static_cast<size_t>(pos),
                static_cast<size_t>(std::min<uint64_t>(count, text_.size() - pos)));
  return text_.size();
}

int64_t wstr::find(value_ref* args, int argc, bool reverse) {
  const wstr* other = argc >= 1 ? as_wstr(args[0]) : nullptr;
  if (!other) return -1;
  const int64_t start = argc >= 2 ? args[1]->to_i8() : 0;
  if (start < 0) return -1;
  const size_t from = static_cast<uint64_t>(start) > text_.size() ? text_.size() : start;
  if (!reverse && static_cast<uint64_t>(start) > text_.size()) return -1;
  const size_t at = reverse ? text_.rfind(other->text_, from) : text_.find(other->text_, from);
  return at == std::u16string::npos ? -1 : static_cast<int64_t>(at);
}

int64_t wstr::compare(value_ref* args, int argc, bool ignore_case) {
  if (argc < 1) return -1;
  if (args[0]->is_object()) {
    const wstr* other = as_wstr(args[0]);
    return other ? ordinal_compare(text_, other->text_, ignore_case) : -1;
  }
  return ordinal_compare(text_, wide_of(args[0], code_page_at(args, argc, 1)), ignore_case);
}

void wstr::at(value_ref* args, int argc, value_ref& result) {
  std::u16string unit;
  if (argc >= 1) {
    const auto index = static_cast<int32_t>(static_cast<uint32_t>(args[0]->to_i8()));
    if (index >= 0 && static_cast<size_t>(index) < text_.size()) unit = text_.substr(index, 1);
  }
  set_narrow(result, narrow(unit, code_page_at(args, argc, 1)));
}

int wstr::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref*, int) {
  switch (id) {
    case kSize:
      result = ui8_value(text_.size());
      return 1;
    case kAscii:
      set_narrow(result, narrow(text_, code_page_at(args, argc, 0)));
      return 1;
    case kSubstr:
      substr(args, argc, result);
      return 1;
    case kInsert:
      result = ui8_value(insert(args, argc));
      return 1;
    case kCombine:
      for (int i = 1; i < argc; ++i) text_ += wide_of(args[i], code_page_at(args, argc, 0));
      result = ui8_value(text_.size());
      return 1;
    case kReplace:
      result = i8_value(replace(args, argc) ? 1 : 0);
      return 1;
    case kErase:
      result = ui8_value(erase(args, argc));
      return 1;
    case kClear:
      text_.clear();
      result = ui8_value(0);
      return 1;
    case kFind:
    case kRfind:
      result = i8_value(find(args, argc, id == kRfind));
      return 1;
    case kLower:
      std::transform(text_.begin(), text_.end(), text_.begin(), lower_unit);
      return 1;
    case kUpper:
      std::transform(text_.begin(), text_.end(), text_.begin(), upper_unit);
      return 1;
    case kCompare:
    case kComparei:
      result = i8_value(compare(args, argc, id == kComparei));
      return 1;
    case kAt:
      at(args, argc, result);
      return 1;
    case kAppend:
      if (argc >= 1) text_ += wide_of(args[0], code_page_at(args, argc, 1));
      result = ui8_value(text_.size());
      return 1;
    default:
      return 1;  // table methods are not offered by this class
  }
}

bool construct_wstr(value_ref* args, int argc, value_ref& result) {
  std::u16string text;
  const unsigned code_page = code_page_at(args, argc, 1);
  if (argc >= 1 && args[0]->is_string()) {
    text = widen(args[0]->text_ptr(), code_page);
  } else if (argc >= 1 && args[0]->is_stream()) {
    const varstream* stream = args[0]->stream_ptr();
    const unsigned char* data = stream->data();
    const uint32_t length = data ? stream->length() : 0;
    const bool raw = argc >= 2 && args[1]->is_string() && equals_nocase(args[1]->text_ptr(), "raw");
    if (raw) {
      for (uint32_t i = 0; i + 1 < length; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
      const void* zero = length ? std::memchr(data, 0, length) : nullptr;
      const size_t n = zero ? static_cast<const unsigned char*>(zero) - data : length;
      text = widen(std::string(reinterpret_cast<const char*>(data), n), code_page);
    }
  }
  return hand_out(new wstr(std::move(text)), result);
}

}  // namespace os
