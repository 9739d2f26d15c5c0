/*
 * Builds the struct from a definition object and a pack value that defaults to 4. A layout table
 * made from the definition is kept in layout_ and the current member values in a separate table in
 * values_. The definition and pack are stored as the entries __define__ and __pack__. pack encodes
 * values_ into a new stream, and unpack replaces values_ with a table decoded from a stream.
 */
#include "values/varstruct.h"

#include "values/builtin_object.h"
#include "values/nocase_string.h"
#include "values/structure.h"
#include "values/varstream.h"

namespace os {
namespace {

constexpr int32_t kPack = 100;
constexpr int32_t kUnpack = 101;
constexpr int64_t kDefaultPack = 4;

value_ref object_value(varobject* table) {
  value_ref v = new_value();
  v->set_object(table);
  return v;
}

}  // namespace

varstruct::varstruct(value_ref* args, int argc) {
  mark_builtin(*this, "struct");
  // Without an object definition, or when no layout can be made, the struct keeps no layout,
  // values or stored definition.
  if (argc < 1 || !args[0]->is_object()) return;
  varobject* define = definition_of(args[0].get());
  const int64_t pack = argc >= 2 ? args[1]->to_i8() : kDefaultPack;
  varobject* layout = define ? make_layout_table(*define, pack) : nullptr;
  if (!layout) return;
  layout_ = object_value(layout);
  AddNamed("__define__", args[0]);
  AddNamed("__pack__", i8_value(pack));
  // Every member starts at its zero value: a zeroed record decoded.
  const uint32_t total = static_cast<uint32_t>(layout->LookupNamed("__len__")->to_i8());
  std::string zeros(total, '\0');
  if (varobject* values =
          decode_struct(reinterpret_cast<const unsigned char*>(zeros.data()), total, *define, pack))
    values_ = object_value(values);
}

varobject* varstruct::definition() {
  const value_ref& define = own_entry(*this, "__define__");
  return define && define->is_object() ? definition_of(define.get()) : nullptr;
}

int64_t varstruct::pack_value() {
  const value_ref& pack = own_entry(*this, "__pack__");
  // A missing or empty __pack__ falls back to 4.
  return pack && !pack->is_empty() ? pack->to_i8() : kDefaultPack;
}

int32_t varstruct::GetMethodId(const char* name) {
  if (name && equals_nocase(name, "pack")) return kPack;
  if (name && equals_nocase(name, "unpack")) return kUnpack;
  return varobject::GetMethodId(name);
}

int varstruct::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                        int extra_count) {
  if (id == kPack) {
    varobject* define = definition();
    // With no values or no definition, pack leaves result untouched.
    if (!values_ || !define) return 1;
    if (varstream* packed = encode_struct(*values_->object_ptr(), *define, pack_value())) {
      result = new_value();
      result->set_stream(packed);
    }
    return 1;
  }
  if (id == kUnpack) {
    varobject* define = definition();
    if (argc < 1 || !args[0]->is_stream() || !define) return 1;
    const varstream* stream = args[0]->stream_ptr();
    // A failed decode keeps the previous values.
    if (varobject* values = decode_struct(stream->data(), stream->length(), *define, pack_value()))
      values_ = object_value(values);
    return 1;
  }
  return varobject::InvokeEx(id, args, argc, result, extra, extra_count);
}

value_ref& varstruct::LookupNamed(const char* name) {
  if (values_) {
    value_ref& member = values_->object_ptr()->LookupNamed(name);
    if (member) return member;
  }
  if (layout_) {
    value_ref& entry = layout_->object_ptr()->LookupNamed(name);
    if (entry) return entry;
  }
  return varobject::LookupNamed(name);
}

void varstruct::ReleaseHolders(std::vector<value_ref>& out) {
  varobject::ReleaseHolders(out);
  // layout_ and values_ are handed over too, so cycles that pass through them are broken when
  // engine tables are released.
  out.push_back(std::move(layout_));
  out.push_back(std::move(values_));
}

bool construct_struct(value_ref* args, int argc, value_ref& result) {
  return hand_out(new varstruct(args, argc), result);
}

}  // namespace os
