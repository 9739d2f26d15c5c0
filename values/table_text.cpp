#include "values/table_text.h"

#include <json/json.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "values/nocase_string.h"
#include "values/varstream.h"

namespace os {
namespace {

// The tables a walk is inside, outermost first. A script can store a table inside itself,
// so a table met again within itself is not walked a second time.
using walk_path = std::vector<const varobject*>;

bool on_path(const walk_path& path, const varobject* table) {
  return std::find(path.begin(), path.end(), table) != path.end();
}

// Keeps `table` on the path while it is walked.
class path_step {
 public:
  path_step(walk_path& path, const varobject* table) : path_(path) { path_.push_back(table); }
  ~path_step() { path_.pop_back(); }
  path_step(const path_step&) = delete;
  path_step& operator=(const path_step&) = delete;

 private:
  walk_path& path_;
};

varobject* deep_copy(varobject& source, walk_path& path) {
  path_step step(path, &source);
  auto* copy = new varobject();
  const int n = source.Size();
  for (int i = 0; i < n; ++i) {
    auto [key, value] = source.PairAt(i);
    if (!value || value->is_empty()) continue;
    // A table that holds itself is copied without the entry that closes the circle.
    if (value->is_object() && on_path(path, value->object_ptr())) continue;
    value_ref item = new_value();
    switch (value->tag()) {
      case value_tag::object:
        item->set_object(deep_copy(*value->object_ptr(), path));
        break;
      default:
        item->copy_from(*value);
        break;
    }
    if (key && key->is_string())
      copy->AddNamed(key->text_ptr(), item);
    else if (!key || key->is_empty())
      copy->Append(item);
    else
      copy->Add(key, item);  // other key kinds keep their key holder
  }
  return copy;
}

}  // namespace

varobject* deep_table_copy(varobject& source) {
  walk_path path;
  return deep_copy(source, path);
}

// ---- JSON ----
//
// Tables to JSON. A table whose entries all lack a name (no key, an empty string key, or a
// key that is not a string) is an array; a table with at least one named entry is an object,
// and its unnamed entries are written as members named by their position in the table
// ("0", "1", ...), so that a mixed table loses none of its entries. An empty table is null.
// Values: string -> string, i8 -> the low 32 bits as a signed integer, ui8 -> the low 32 bits
// as an unsigned integer, double -> number, table -> the same rules, anything else -> null.
// Members come out in the order JsonCpp keeps them (ascending byte order of their names);
// when two entries share a name the later one is written.
//
// JSON to tables. The text is read by JsonCpp's reader: standard JSON plus C and C++ style
// comments, no trailing commas, a leading byte-order mark skipped, text after the document
// ignored, nesting bounded. Only an object or an array is accepted as the root. Members are
// added in the order JsonCpp keeps them, under their names (a member named "" is appended
// without a name); elements are appended without names; null members and elements are left
// out.
// Strings are stored as detected text (a number-shaped string becomes a number); integers
// that fit 32 signed bits are i8, those up to 4294967295 ui8, every other number a double;
// true and false are the i8 1 and 0.

namespace {

// Tables nested deeper than this are written as null, and JSON text nested deeper is
// rejected: the conversions recurse, so depth must stay within the stack. The reader allows
// one level more for the values inside the deepest container, so whatever is written reads
// back.
constexpr size_t kMaxJsonDepth = 1000;

Json::Value table_to_json_value(varobject& table, walk_path& path);

Json::Value entry_to_json(const value_ref& value, walk_path& path) {
  if (!value) return Json::Value();
  switch (value->tag()) {
    case value_tag::string:
      return Json::Value(value->text_ptr());
    case value_tag::i8:
      return Json::Value(static_cast<Json::Int>(static_cast<uint32_t>(value->to_i8())));
    case value_tag::ui8:
      return Json::Value(static_cast<Json::UInt>(value->to_ui8() & 0xFFFFFFFFu));
    case value_tag::dbl:
      return Json::Value(value->to_double());
    case value_tag::object:
      if (on_path(path, value->object_ptr())) return Json::Value();  // a table inside itself
      if (path.size() >= kMaxJsonDepth) return Json::Value();
      return table_to_json_value(*value->object_ptr(), path);
    default:
      return Json::Value();
  }
}

bool is_named_key(const value_ref& key) {
  return key && key->is_string() && *key->text_ptr();
}

Json::Value table_to_json_value(varobject& table, walk_path& path) {
  path_step step(path, &table);
  const int n = table.Size();
  bool any_named = false;
  for (int i = 0; i < n && !any_named; ++i) any_named = is_named_key(table.PairAt(i).first);
  Json::Value out;
  for (int i = 0; i < n; ++i) {
    auto [key, value] = table.PairAt(i);
    Json::Value item = entry_to_json(value, path);
    if (!any_named)
      out.append(std::move(item));
    else if (is_named_key(key))
      out[key->text_ptr()] = std::move(item);
    else
      out[std::to_string(i)] = std::move(item);
  }
  return out;
}

// The script value of one JSON value; nil for null (left out by the caller).
value_ref json_to_value(const Json::Value& json);

void fill_table(varobject& table, const Json::Value& json) {
  if (json.isObject()) {
    for (auto it = json.begin(); it != json.end(); ++it) {
      value_ref item = json_to_value(*it);
      if (!item) continue;
      const std::string name = it.name();
      if (!name.empty())
        table.AddNamed(name.c_str(), item);
      else
        table.Append(item);
    }
  } else {
    for (const Json::Value& element : json) {
      value_ref item = json_to_value(element);
      if (item) table.Append(item);
    }
  }
}

value_ref json_integer(Json::LargestInt n) {
  if (n >= INT32_MIN && n <= INT32_MAX) return i8_value(n);
  if (n > 0 && n <= static_cast<Json::LargestInt>(UINT32_MAX))
    return ui8_value(static_cast<uint64_t>(n));
  return double_value(static_cast<double>(n));
}

value_ref json_to_value(const Json::Value& json) {
  switch (json.type()) {
    case Json::nullValue:
      return value_ref();
    case Json::intValue:
      return json_integer(json.asLargestInt());
    case Json::uintValue:
      if (json.asLargestUInt() <= UINT32_MAX) return json_integer(json.asLargestInt());
      return double_value(static_cast<double>(json.asLargestUInt()));
    case Json::realValue:
      return double_value(json.asDouble());
    case Json::stringValue:
      return text_value(json.asCString());
    case Json::booleanValue:
      return i8_value(json.asBool() ? 1 : 0);
    case Json::arrayValue:
    case Json::objectValue: {
      value_ref item = new_value();
      auto* table = new varobject();
      item->set_object(table);
      fill_table(*table, json);
      return item;
    }
  }
  return value_ref();
}

}  // namespace

std::string table_to_json(varobject& table) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // bytes from 0x80 up are written as they are
  walk_path path;
  return Json::writeString(builder, table_to_json_value(table, path)) + "\n";
}

value_ref json_to_table(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["stackLimit"] = static_cast<int>(kMaxJsonDepth + 1);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) return value_ref();
  } catch (const std::exception&) {  // nesting beyond the stack limit
    return value_ref();
  }
  if (!root.isObject() && !root.isArray()) return value_ref();
  return json_to_value(root);
}

// ---- XML ----

namespace {

void fill_xml(tinyxml2::XMLDocument& doc, tinyxml2::XMLNode* parent, tinyxml2::XMLElement* element,
              varobject& table, walk_path& path) {
  path_step step(path, &table);
  const int n = table.Size();
  for (int i = 0; i < n; ++i) {
    auto [key, value] = table.PairAt(i);
    if (!key || !key->is_string() || !value) continue;
    const char* name = key->text_ptr();
    if (value->is_object()) {
      if (on_path(path, value->object_ptr())) continue;  // a table inside itself
      tinyxml2::XMLElement* child = doc.NewElement(name);
      parent->InsertEndChild(child);
      fill_xml(doc, child, child, *value->object_ptr(), path);
    } else if (element) {
      std::string text = value->to_text();
      if (equals_nocase(name, "self$data"))
        element->InsertEndChild(doc.NewText(text.c_str()));
      else
        element->SetAttribute(name, text.c_str());
    }
  }
}

}  // namespace

std::string table_to_xml(varobject& table, const std::string& root, bool compact) {
  tinyxml2::XMLDocument doc;
  walk_path path;
  if (!root.empty()) {
    tinyxml2::XMLElement* top = doc.NewElement(root.c_str());
    doc.InsertEndChild(top);
    fill_xml(doc, top, top, table, path);
  } else {
    fill_xml(doc, &doc, nullptr, table, path);
  }
  tinyxml2::XMLPrinter printer(nullptr, compact);
  doc.Print(&printer);
  return printer.CStr() ? std::string(printer.CStr()) : std::string();
}

// ---- literal text ----

namespace {

std::string literal_text(varobject& table, walk_path& path) {
  path_step step(path, &table);
  std::string out = "{";
  const int n = table.Size();
  for (int i = 0; i < n; ++i) {
    auto [key, value] = table.PairAt(i);
    if (!value) continue;
    if (key && key->is_string()) {
      out += '"';
      out += key->text_ptr();
      out += "\"=";
    }
    switch (value->tag()) {
      case value_tag::object:
        // A table inside itself is written as an empty table.
        out += on_path(path, value->object_ptr()) ? "{}" : literal_text(*value->object_ptr(), path);
        break;
      case value_tag::stream:
        out += value->stream_ptr()->hex_text();
        break;
      case value_tag::string:
        out += '"';
        out += value->text_ptr();
        out += '"';
        break;
      default:
        out += value->to_text();
        break;
    }
    if (i + 1 < n) out += ',';
  }
  out += '}';
  return out;
}

}  // namespace

std::string literal_text(varobject& table) {
  walk_path path;
  return literal_text(table, path);
}

// ---- sorting ----

bool cross_kind_less(const _variant_& a, const _variant_& b) {
  auto comparable = [](const _variant_& v) { return v.is_string() || v.is_number(); };
  if (!comparable(a) || !comparable(b)) return false;
  switch (a.tag()) {
    case value_tag::string:
      switch (b.tag()) {
        case value_tag::string:
          return std::strcmp(a.text_ptr(), b.text_ptr()) < 0;
        case value_tag::i8:
          return parse_i8(a.text_ptr()) < b.to_i8();
        case value_tag::ui8:
          return parse_ui8(a.text_ptr()) < b.to_ui8();
        default:
          return parse_double(a.text_ptr()) < b.to_double();
      }
    case value_tag::i8:
      switch (b.tag()) {
        case value_tag::string:
          return a.to_i8() < parse_i8(b.text_ptr());
        case value_tag::i8:
          return a.to_i8() < b.to_i8();
        case value_tag::ui8:
          return a.to_ui8() < b.to_ui8();
        default:
          return a.to_double() < b.to_double();
      }
    case value_tag::ui8:
      switch (b.tag()) {
        case value_tag::string:
          return a.to_ui8() < parse_ui8(b.text_ptr());
        case value_tag::i8:
        case value_tag::ui8:
          return a.to_ui8() < b.to_ui8();
        default:
          return a.to_double() < b.to_double();
      }
    default:  // double
      switch (b.tag()) {
        case value_tag::string:
          return a.to_double() < parse_double(b.text_ptr());
        default:
          return a.to_double() < b.to_double();
      }
  }
}

namespace {

using keyed_entry = std::pair<const _variant_*, table_entry>;

// Top-down merge sort. Written out rather than taken from the standard library because the
// order is not a strict weak ordering (entries without the field are never before or after
// anything), which std::stable_sort does not allow.
template <class Less>
void merge_sort(std::vector<keyed_entry>& items, std::vector<keyed_entry>& scratch, size_t lo,
                size_t hi, Less less) {
  if (hi - lo < 2) return;
  size_t mid = lo + (hi - lo) / 2;
  merge_sort(items, scratch, lo, mid, less);
  merge_sort(items, scratch, mid, hi, less);
  size_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) scratch[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
  while (i < mid) scratch[k++] = items[i++];
  while (j < hi) scratch[k++] = items[j++];
  for (size_t m = lo; m < hi; ++m) items[m] = std::move(scratch[m]);
}

}  // namespace

void sort_table_entries(std::vector<table_entry>& entries, bool ascending, const value_ref& field) {
  // Each entry's field is looked up once.
  std::vector<keyed_entry> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) {
    const _variant_* key = nullptr;
    if (e.value && e.value->is_object()) {
      value_ref& found = e.value->object_ptr()->Lookup(field);
      if (found) key = found.get();
    }
    keyed.emplace_back(key, e);
  }
  std::vector<keyed_entry> scratch(keyed.size());
  merge_sort(keyed, scratch, 0, keyed.size(),
             [ascending](const keyed_entry& x, const keyed_entry& y) {
               if (!x.first || !y.first) return false;
               return ascending ? cross_kind_less(*x.first, *y.first)
                                : cross_kind_less(*y.first, *x.first);
             });
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].second);
}

}  // namespace os
