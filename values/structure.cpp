#include "values/structure.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/codepage.h"
#include "values/nocase_string.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

struct type_name_row {
  const char* name;
  type_code code;
  uint32_t size;
};

const type_name_row kTypeNames[] = {
    {"handle", type_code::handle, 4}, {"i1", type_code::i1, 1},    {"i2", type_code::i2, 2},
    {"i4", type_code::i4, 4},         {"i8", type_code::i8, 8},    {"ui1", type_code::ui1, 1},
    {"ui2", type_code::ui2, 2},       {"ui4", type_code::ui4, 4},  {"ui8", type_code::ui8, 8},
    {"sz", type_code::sz, 4},         {"wsz", type_code::wsz, 4},  {"float", type_code::flt, 4},
    {"double", type_code::dbl, 8},    {"char", type_code::chr, 1}, {"wchar", type_code::wchr, 2},
    {"byte", type_code::byte, 1},
};

const type_name_row* find_type_name(std::string_view name) {
  for (const type_name_row& row : kTypeNames)
    if (equals_nocase(name, row.name)) return &row;
  return nullptr;
}

// The C atoi reading of a bracket's content (leading blanks, a sign, digits), refusing
// negative values and values past the record limit.
std::optional<uint32_t> dimension_of(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    if (n > kMaxRecordSize) return std::nullopt;
  }
  if (negative && n > 0) return std::nullopt;
  return static_cast<uint32_t>(n);
}

bool is_text_pointer(type_code code) {
  return code == type_code::sz || code == type_code::wsz || code == type_code::empty;
}

uint64_t read_le(const unsigned char* p, uint32_t size) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

void write_le(std::string& out, uint64_t v, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

int64_t sign_extend(uint64_t v, uint32_t size) {
  if (size >= 8) return static_cast<int64_t>(v);
  const unsigned bits = 8 * size;
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

value_ref decode_single(const CTypeParamInfo& type, const unsigned char* p) {
  const uint64_t raw = read_le(p, type.element_size);
  switch (type.code) {
    case type_code::handle:
    case type_code::ui4:
    case type_code::ui8:
      return ui8_value(raw);
    case type_code::i1:
    case type_code::i2:
    case type_code::i4:
    case type_code::i8:
    case type_code::chr:
      return i8_value(sign_extend(raw, type.element_size));
    case type_code::flt: {
      float f;
      const uint32_t bits = static_cast<uint32_t>(raw);
      std::memcpy(&f, &bits, sizeof f);
      return double_value(f);
    }
    case type_code::dbl: {
      double d;
      std::memcpy(&d, &raw, sizeof d);
      return double_value(d);
    }
    default:  // ui1, ui2, wchar, byte: zero-extended
      return i8_value(static_cast<int64_t>(raw));
  }
}

// The text of a char array: its bytes up to the first zero.
value_ref decode_chars(const unsigned char* p, uint32_t count) {
  const void* zero = std::memchr(p, 0, count);
  const size_t n = zero ? static_cast<const unsigned char*>(zero) - p : count;
  value_ref v = new_value();
  v->set_raw_text(std::string(reinterpret_cast<const char*>(p), n));
  return v;
}

// The text of a wchar array: its UTF-16 units up to the first zero, in the ANSI code page.
value_ref decode_wide_chars(const unsigned char* p, uint32_t count) {
  std::u16string wide;
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t unit = static_cast<char16_t>(read_le(p + 2 * i, 2));
    if (unit == 0) break;
    wide.push_back(unit);
  }
  std::string narrow;
  platform::wide_to_narrow(wide, platform::ansi_code_page(), narrow);
  value_ref v = new_value();
  v->set_raw_text(narrow);
  return v;
}

void encode_number(const _variant_& value, const CTypeParamInfo& type, std::string& out) {
  switch (type.code) {
    case type_code::i1:
    case type_code::i2:
    case type_code::i4:
    case type_code::i8:
    case type_code::chr:
      write_le(out, static_cast<uint64_t>(value.to_i8()), type.element_size);
      return;
    case type_code::flt: {
      const float f = static_cast<float>(value.to_double());
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      write_le(out, bits, 4);
      return;
    }
    case type_code::dbl: {
      const double d = value.to_double();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      write_le(out, bits, 8);
      return;
    }
    default:  // handle, unsigned types, wchar, byte
      write_le(out, value.to_ui8(), type.element_size);
      return;
  }
}

// Text members: the bytes or units of the text, cut so that a zero follows within the count,
// then zeros up to the count.
void encode_chars(const std::string& text, uint32_t count, std::string& out) {
  const size_t n = std::min<size_t>(text.size(), count - 1);
  out.append(text, 0, n);
  out.append(count - n, '\0');
}

void encode_wide_chars(const std::string& text, uint32_t count, std::string& out) {
  std::u16string wide;
  platform::narrow_to_wide(text, platform::ansi_code_page(), wide);
  size_t n = std::min<size_t>(wide.size(), count - 1);
  // A cut never splits a surrogate pair, which would leave half a character behind.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  for (size_t i = 0; i < n; ++i) write_le(out, wide[i], 2);
  out.append(2 * (count - n), '\0');
}

// ---- layout ----

// Where a member of size s goes when the record so far ends at `offset`, under alignment a.
// The rule grows the offset by a - (offset mod s). Where the remainder passes the alignment
// (an 'i8' after 6 bytes with pack 4) that would move backwards; the member then goes to the
// next multiple of the alignment instead.
uint64_t place(uint64_t offset, uint32_t s, uint32_t a) {
  const uint64_t r = offset % s;
  if (r == 0) return offset;
  if (r <= a) return offset + (a - r);
  return offset + (a - offset % a) % a;
}

std::optional<record_layout> layout_of(varobject& d, int64_t pack, int depth) {
  if (depth > kMaxRecordNesting) return std::nullopt;
  record_layout layout;
  uint32_t widest = 0;
  const int n = d.Size();
  for (int i = 0; i < n; ++i) {
    auto [key, value] = d.PairAt(i);
    member_layout m;
    m.name = key ? key->to_text() : std::string();
    uint32_t candidate = 0;
    if (value && value->is_object()) {
      m.nested = definition_of(value.get());
      if (m.nested) {
        std::optional<record_layout> inner = layout_of(*m.nested, pack, depth + 1);
        if (!inner) return std::nullopt;
        m.size = candidate = inner->total;
      }
    } else if (value && value->is_string()) {
      m.type = parse_type_text(value->text_ptr());
      if (m.type.valid()) {
        m.size = m.type.member_size;
        candidate = m.type.element_size;
      }
    }
    widest = std::max(widest, candidate);
    layout.members.push_back(std::move(m));
  }
  layout.alignment = pack <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(widest, pack));
  if (layout.alignment == 0) return layout;  // nothing can be placed: total 0
  const uint32_t a = layout.alignment;
  uint64_t offset = 0;
  for (member_layout& m : layout.members) {
    if (m.size == 0) {
      m.offset = static_cast<uint32_t>(offset);
      continue;
    }
    offset = place(offset, m.size, a);
    m.offset = static_cast<uint32_t>(offset);
    offset += m.size;
    if (offset > kMaxRecordSize) return std::nullopt;
  }
  offset = (offset + a - 1) / a * a;
  if (offset > kMaxRecordSize) return std::nullopt;
  layout.total = static_cast<uint32_t>(offset);
  return layout;
}

void add_layout_entries(varobject& table, const record_layout& layout, int64_t pack) {
  for (const member_layout& m : layout.members) {
    auto* sub = new varobject();
    value_ref holder = new_value();
    holder->set_object(sub);
    if (m.nested && m.size > 0) {
      if (std::optional<record_layout> inner = compute_layout(*m.nested, pack))
        add_layout_entries(*sub, *inner, pack);
    }
    sub->AddNamed("__offset__", ui8_value(m.offset));
    sub->AddNamed("__len__", ui8_value(m.size));
    table.AddNamed(m.name.c_str(), holder);
  }
}

varobject* decode_record(const unsigned char* data, uint32_t length, varobject& d, int64_t pack,
                         int depth) {
  std::optional<record_layout> layout = layout_of(d, pack, depth);
  if (!layout || layout->total == 0 || length < layout->total) return nullptr;
  auto* values = new varobject();
  for (const member_layout& m : layout->members) {
    value_ref v;
    if (m.size > 0 && m.nested) {
      if (varobject* inner = decode_record(data + m.offset, m.size, *m.nested, pack, depth + 1)) {
        v = new_value();
        v->set_object(inner);
      }
    } else if (m.size > 0) {
      decode_value(m.type, data + m.offset, m.size, v);
    }
    // Every member keeps an entry, so the values table matches the definition entry for entry.
    values->AddNamed(m.name.c_str(), v ? v : new_value());
  }
  return values;
}

bool encode_record(varobject& values, varobject& d, int64_t pack, int depth, std::string& out) {
  if (values.Size() != d.Size()) return false;
  std::optional<record_layout> layout = layout_of(d, pack, depth);
  if (!layout || layout->alignment == 0) return false;
  out.assign(layout->total, '\0');
  const int n = d.Size();
  for (int i = 0; i < n; ++i) {
    const member_layout& m = layout->members[i];
    if (m.size == 0) continue;
    // By key, as a script names it; a values table in the definition's order (every decoded
    // one) is read by position, so members that share a name keep their own values.
    const value_ref key = d.PairAt(i).first;
    auto [own_key, own_value] = values.PairAt(i);
    value_ref value = own_key && key && own_key->equals(*key) ? own_value : values.Get(key);
    if (!value) continue;
    std::string piece;
    if (m.nested) {
      varobject* table = value->is_object() ? value->object_ptr() : nullptr;
      if (!table || table->Size() != m.nested->Size() ||
          !encode_record(*table, *m.nested, pack, depth + 1, piece))
        continue;
    } else {
      encode_value(*value, m.type, piece);
    }
    // Each member is written at its place in the layout and never past its own size, so what
    // is encoded decodes back by the same layout.
    std::memcpy(out.data() + m.offset, piece.data(), std::min<size_t>(piece.size(), m.size));
  }
  return true;
}

}  // namespace

CTypeParamInfo CTypeParamInfo::inner() const {
  CTypeParamInfo t = *this;
  if (t.dims.size() > 1)
    t.dims.erase(t.dims.begin());
  else
    t.dims = {1};
  uint64_t size = element_size;
  for (uint32_t d : t.dims) size *= d;
  t.member_size = static_cast<uint32_t>(size);  // no larger than this type's own size
  return t;
}

CTypeParamInfo parse_type_text(const char* text) {
  CTypeParamInfo type;
  if (!text) return type;
  const std::string_view all(text);
  const size_t bracket = all.find('[');
  const type_name_row* row = find_type_name(all.substr(0, bracket));
  if (!row) return type;
  std::vector<uint32_t> dims;
  if (bracket == std::string_view::npos) {
    dims.push_back(1);
  } else {
    size_t at = bracket;
    while (at < all.size()) {
      if (all[at] != '[') return type;
      const size_t close = all.find(']', at);
      if (close == std::string_view::npos) return type;
      std::optional<uint32_t> d = dimension_of(all.substr(at + 1, close - at - 1));
      if (!d) return type;
      dims.push_back(*d);
      at = close + 1;
    }
  }
  // The dimensions multiply into the member size; a product past the limit is no type.
  uint64_t size = row->size;
  for (uint32_t d : dims) {
    size *= d;
    if (size > kMaxRecordSize) return type;
  }
  type.code = row->code;
  type.dims = std::move(dims);
  type.element_size = row->size;
  type.member_size = static_cast<uint32_t>(size);
  return type;
}

varobject* definition_of(const _variant_* value) {
  if (!value || !value->is_object()) return nullptr;
  varobject* table = value->object_ptr();
  const value_ref& kind = table->LookupNamed("__class_type__");
  if (!kind || kind->is_empty()) return table;
  const value_ref& define = table->LookupNamed("__define__");
  if (!define || !define->is_object() || define->object_ptr() == table) return nullptr;
  // A class object's own __define__ may itself be a class object; one step is taken, so a
  // chain of objects that define each other ends.
  varobject* inner = define->object_ptr();
  const value_ref& inner_kind = inner->LookupNamed("__class_type__");
  return !inner_kind || inner_kind->is_empty() ? inner : nullptr;
}

std::optional<record_layout> compute_layout(varobject& definition, int64_t pack) {
  return layout_of(definition, pack, 0);
}

varobject* make_layout_table(varobject& definition, int64_t pack) {
  std::optional<record_layout> layout = compute_layout(definition, pack);
  if (!layout || layout->total == 0) return nullptr;
  auto* table = new varobject();
  add_layout_entries(*table, *layout, pack);
  table->AddNamed("__offset__", i8_value(0));
  table->AddNamed("__len__", i8_value(layout->total));
  return table;
}

varstream* encode_struct(varobject& values, varobject& definition, int64_t pack) {
  std::string bytes;
  if (!encode_record(values, definition, pack, 0, bytes)) return nullptr;
  auto* stream = new varstream();
  stream->reserve(16);
  stream->append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return stream;
}

varobject* decode_struct(const unsigned char* data, uint32_t length, varobject& definition,
                         int64_t pack) {
  if (!data) length = 0;
  return decode_record(data, length, definition, pack, 0);
}

bool decode_value(const CTypeParamInfo& type, const unsigned char* data, uint32_t available,
                  value_ref& result) {
  if (!type.valid() || is_text_pointer(type.code) || type.dims.empty() || !data) return false;
  // A type of no bytes describes nothing; decoding one would make tables of empty entries,
  // as many as its other dimensions say, from no data at all.
  if (type.member_size == 0) return false;
  const uint32_t count = type.dims[0];
  if (type.dims.size() > 1) {
    const CTypeParamInfo inner = type.inner();
    if (uint64_t{count} * inner.member_size > available) return false;
    auto* table = new varobject();
    result = new_value();
    result->set_object(table);
    for (uint32_t i = 0; i < count; ++i) {
      value_ref item;
      decode_value(inner, data + uint64_t{i} * inner.member_size, inner.member_size, item);
      table->Append(item ? item : new_value());
    }
    return true;
  }
  if (uint64_t{std::max<uint32_t>(count, 1)} * type.element_size > available) return false;
  if (count < 2) {
    result = decode_single(type, data);
    return true;
  }
  if (type.code == type_code::chr) {
    result = decode_chars(data, count);
    return true;
  }
  if (type.code == type_code::wchr) {
    result = decode_wide_chars(data, count);
    return true;
  }
  auto* table = new varobject();
  result = new_value();
  result->set_object(table);
  for (uint32_t i = 0; i < count; ++i)
    table->Append(decode_single(type, data + uint64_t{i} * type.element_size));
  return true;
}

void encode_value(const _variant_& value, const CTypeParamInfo& type, std::string& out) {
  if (!type.valid() || is_text_pointer(type.code) || type.dims.empty()) return;
  const uint32_t count = type.dims[0];
  if (value.is_object()) {
    // An array from a table of exactly as many entries; only the entries of a table with
    // further dimensions may be tables themselves, so the walk ends with the dimensions.
    varobject* table = value.object_ptr();
    if (table->Size() != static_cast<int64_t>(count)) return;
    const bool nested = type.dims.size() > 1;
    const CTypeParamInfo inner = type.inner();
    for (uint32_t i = 0; i < count; ++i) {
      const value_ref& item = table->LookupAt(static_cast<int>(i));
      if (!item || (item->is_object() && !nested)) continue;
      encode_value(*item, inner, out);
    }
    return;
  }
  if (value.is_stream()) {
    const varstream* stream = value.stream_ptr();
    const uint64_t n = std::min<uint64_t>(uint64_t{count} * type.element_size,
                                          stream->data() ? stream->length() : 0);
    out.append(reinterpret_cast<const char*>(stream->data()), n);
    return;
  }
  if (value.is_string() && count > 0 && type.code == type_code::chr) {
    encode_chars(value.text_ptr(), count, out);
    return;
  }
  if (value.is_string() && count > 0 && type.code == type_code::wchr) {
    encode_wide_chars(value.text_ptr(), count, out);
    return;
  }
  encode_number(value, type, out);
}

bool decode_type_text(const char* type_text, const unsigned char* data, uint32_t available,
                      value_ref& result) {
  return decode_value(parse_type_text(type_text), data, available, result);
}

}  // namespace os
