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

namespace {

Json::Value table_to_json_value(varobject& table, walk_path& path);

Json::Value entry_to_json(const value_ref& value, walk_path& path) {
  if (!value) return Json::Value();
  switch (value->tag()) {
    case value_tag::string:
      return Json::Value(value->text_ptr());
    case value_tag::i8:
      return Json::Value(static_cast<Json::Int>(value->to_i8() & 0xFFFFFFFF));
    case value_tag::ui8:
      return Json::Value(static_cast<Json::UInt>(value->to_ui8() & 0xFFFFFFFFu));
    case value_tag::dbl:
      return Json::Value(value->to_double());
    case value_tag::object:
      if (on_path(path, value->object_ptr())) return Json::Value();  // a table inside itself
      return table_to_json_value(*value->object_ptr(), path);
    default:
      return Json::Value();
  }
}

Json::Value table_to_json_value(varobject& table, walk_path& path) {
  path_step step(path, &table);
  Json::Value out;
  const int n = table.Size();
  for (int i = 0; i < n; ++i) {
    auto [key, value] = table.PairAt(i);
    Json::Value item = entry_to_json(value, path);
    if (key && key->is_string() && *key->text_ptr()) {
      if (out.isNull() || out.isObject()) out[key->text_ptr()] = item;
    } else if (out.isNull() || out.isArray()) {
      out.append(item);
    }
    // A member added to an array or an element appended to an object has no JSON form;
    // such entries are left out rather than aborting the conversion.
  }
  return out;
}

}  // namespace

std::string table_to_json(varobject& table) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  walk_path path;
  return Json::writeString(builder, table_to_json_value(table, path)) + "\n";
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
