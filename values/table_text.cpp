#include "values/table_text.h"

#include <json/json.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "values/limits.h"
#include "values/nocase_string.h"
#include "values/varstream.h"

namespace os {
namespace {

// The tables a walk is inside. A script can store a table inside itself, so a table met
// again within itself is not walked a second time.
class walk_path {
 public:
  bool contains(const varobject* table) const { return inside_.count(table) != 0; }
  void enter(const varobject* table) { ++inside_[table]; }
  void leave(const varobject* table) {
    auto it = inside_.find(table);
    if (it != inside_.end() && --it->second == 0) inside_.erase(it);
  }

 private:
  std::unordered_map<const varobject*, int> inside_;
};

// What one whole-table walk may spend: entries visited and bytes of text copied or written.
// Sub-tables shared by several entries are walked once for each, so without a bound a few
// levels of sharing would make a walk run until memory runs out.
class walk_budget {
 public:
  explicit walk_budget(const char* what) : what_(what) {}
  void entry() {
    if (++entries_ > kMaxWalkEntries)
      throw value_limit_error(std::string(what_) + ": more than " +
                              std::to_string(kMaxWalkEntries) + " entries");
  }
  void text(size_t length) {
    bytes_ += length;
    if (bytes_ > kMaxTextLength)
      throw value_limit_error(std::string(what_) + ": more than " + std::to_string(kMaxTextLength) +
                              " bytes of text");
  }
  void text_of(const _variant_& value) {
    if (const char* t = value.text_ptr()) text(std::strlen(t));
  }
  void nesting(size_t depth) {
    if (depth > kMaxTextNesting)
      throw value_limit_error(std::string(what_) + ": tables nested more than " +
                              std::to_string(kMaxTextNesting) + " deep");
  }

 private:
  const char* what_;
  size_t entries_ = 0;
  size_t bytes_ = 0;
};

// Walks `root` and the tables inside it depth first, in entry order, on a stack of its own
// so that deeply nested tables do not overflow the machine stack. For each entry it calls
// visit(frame, key, value), which returns the frame to open for a sub-table to walk next,
// or nothing. Frames carry what each algorithm keeps per table (the copy being filled, the
// JSON value, the XML element) and the table itself in `table`.
template <class Frame, class Visit, class Close>
void walk_tables(Frame root, walk_path& path, walk_budget& budget, Visit visit, Close close) {
  std::vector<Frame> stack;
  std::vector<int> next;
  path.enter(root.table);
  stack.push_back(std::move(root));
  next.push_back(0);
  while (!stack.empty()) {
    varobject* table = stack.back().table;
    const int at = next.back();
    if (at >= table->Size()) {
      close(stack.back());
      path.leave(table);
      stack.pop_back();
      next.pop_back();
      continue;
    }
    ++next.back();
    budget.entry();
    auto [key, value] = table->PairAt(at);
    std::optional<Frame> inner = visit(stack.back(), key, value, stack.size());
    if (inner) {
      path.enter(inner->table);
      stack.push_back(std::move(*inner));
      next.push_back(0);
    }
  }
}

struct copy_frame {
  varobject* table;
  varobject* copy;
};

// Adds `item` to `copy` under the key the source entry had.
void add_copied(varobject& copy, const value_ref& key, const value_ref& item) {
  if (key && key->is_string())
    copy.AddNamed(key->text_ptr(), item);
  else if (!key || key->is_empty())
    copy.Append(item);
  else
    copy.Add(key, item);  // other key kinds keep their key holder
}

}  // namespace

varobject* deep_table_copy(varobject& source) {
  walk_path path;
  walk_budget budget("clone");
  auto* top = new varobject();
  try {
    walk_tables(
        copy_frame{&source, top}, path, budget,
        [&](copy_frame& f, const value_ref& key, const value_ref& value,
            size_t) -> std::optional<copy_frame> {
          if (!value || value->is_empty()) return std::nullopt;
          value_ref item = new_value();
          if (value->is_object()) {
            // A table that holds itself is copied without the entry that closes the circle.
            if (path.contains(value->object_ptr())) return std::nullopt;
            auto* inner = new varobject();
            item->set_object(inner);
            add_copied(*f.copy, key, item);
            return copy_frame{value->object_ptr(), inner};
          }
          budget.text_of(*value);
          item->copy_from(*value);
          add_copied(*f.copy, key, item);
          return std::nullopt;
        },
        [](copy_frame&) {});
  } catch (...) {
    _variant_ unfinished;  // frees the partial copy the way values free tables
    unfinished.set_object(top);
    throw;
  }
  return top;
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
// ignored. Only an object or an array is accepted as the root. Members are added in the order
// JsonCpp keeps them, under their names (a member named "" is appended without a name);
// elements are appended without names; null members and elements are left out.
// Strings are stored as detected text (a number-shaped string becomes a number); integers
// that fit 32 signed bits are i8, those up to 4294967295 ui8, every other number a double;
// true and false are the i8 1 and 0.
//
// Bounds. Both ways hold the same three: at most kMaxWalkEntries entries in all, tables
// nested at most kMaxTextNesting deep, and at most kMaxJsonTextBytes bytes of member names
// and strings. A table past them does not write and a document past them does not load, so a
// document that loads always writes again, and what is written always loads. They keep what
// outside text can make within the memory of a 32-bit process: JsonCpp's tree takes some
// 50 to 100 bytes a value and the tables about as much again, so a document of a million
// values costs a few hundred megabytes at most while it is converted, where a 20 MB text of
// small numbers would otherwise take gigabytes. A text longer than any value may hold
// (kMaxTextLength, which no written document reaches) is not read; of a shorter one the
// reader checks the shape before JsonCpp builds anything, and counts again while it
// converts; what is half converted when a bound is passed is dropped.

namespace {

constexpr size_t kMaxJsonDepth = kMaxTextNesting;

// Every table within the bounds writes: an entry takes at most 28 bytes besides its name and
// text (a separator, the quotes and colon of a name, a 24-character number), and a byte of a
// name or string at most 6 (a control character as \u00XX).
static_assert(28 * kMaxWalkEntries + 6 * kMaxJsonTextBytes + 3 < kMaxTextLength);

// Bytes of names and strings one conversion holds.
class json_text_budget {
 public:
  explicit json_text_budget(const char* what) : what_(what) {}
  void add(size_t bytes) {
    bytes_ += bytes;
    if (bytes_ > kMaxJsonTextBytes)
      throw value_limit_error(std::string(what_) + ": more than " +
                              std::to_string(kMaxJsonTextBytes) + " bytes of names and strings");
  }

 private:
  const char* what_;
  size_t bytes_ = 0;
};

struct json_frame {
  varobject* table;
  Json::Value* out;
  bool named;    // the table has a named entry, so it is written as an object
  int position;  // of the entry being visited
};

// A double as a JSON number that reads back. JSON has no infinity: a number past the largest
// double (which a decimal text such as "1e400" becomes) is written as the largest double of
// its sign rather than as an overflowing literal that no reader of ours accepts; NaN is null.
Json::Value finite_json_number(double d) {
  if (std::isnan(d)) return Json::Value();
  if (std::isinf(d))
    return Json::Value(d > 0 ? std::numeric_limits<double>::max()
                             : std::numeric_limits<double>::lowest());
  return Json::Value(d);
}

// The JSON form of a value that is not a table.
Json::Value scalar_to_json(const _variant_& value) {
  switch (value.tag()) {
    case value_tag::string:
      return Json::Value(value.text_ptr());
    case value_tag::i8:
      return Json::Value(static_cast<Json::Int>(static_cast<uint32_t>(value.to_i8())));
    case value_tag::ui8:
      return Json::Value(static_cast<Json::UInt>(value.to_ui8() & 0xFFFFFFFFu));
    case value_tag::dbl:
      return finite_json_number(value.to_double());
    default:
      return Json::Value();
  }
}

bool is_named_key(const value_ref& key) {
  return key && key->is_string() && *key->text_ptr();
}

json_frame open_json_frame(varobject* table, Json::Value* out) {
  bool named = false;
  for (int i = 0, n = table->Size(); i < n && !named; ++i)
    named = is_named_key(table->PairAt(i).first);
  return {table, out, named, 0};
}

// The place the next entry goes: in an object a member under the entry's name, or under its
// position in the table when it has none; in an array the next element.
Json::Value& json_slot(json_frame& f, const value_ref& key, json_text_budget& text) {
  const int position = f.position++;
  if (!f.named) return f.out->append(Json::Value());
  const std::string name =
      is_named_key(key) ? std::string(key->text_ptr()) : std::to_string(position);
  text.add(name.size());
  Json::Value& member = (*f.out)[name];
  member = Json::Value();  // a repeated name: the later entry wins
  return member;
}

// ---- the reader's side ----

bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The position after a comment starting at `at` ("//" to the line end, "/*" to "*/").
size_t skip_json_comment(std::string_view text, size_t at) {
  if (text[at + 1] == '/') {
    const size_t end = text.find_first_of("\r\n", at + 2);
    return end == std::string_view::npos ? text.size() : end;
  }
  const size_t end = text.find("*/", at + 2);
  return end == std::string_view::npos ? text.size() : end + 2;
}

unsigned json_hex_unit(std::string_view text, size_t at) {
  unsigned unit = 0;
  for (size_t i = at; i < at + 4 && i < text.size(); ++i) {
    const char c = text[i];
    const unsigned digit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : 0;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The position after the string whose opening quote is at `at`; adds to `bytes` what JsonCpp
// decodes it into: a byte for each plain byte and simple escape, the UTF-8 length of a \u
// escape, and 4 for a high surrogate, which takes the next \u escape as its second half.
size_t skip_json_string(std::string_view text, size_t at, size_t& bytes) {
  size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (c != '\\' || i + 1 >= text.size() || text[i + 1] != 'u') {
      ++bytes;
      i += c == '\\' ? 2 : 1;
      continue;
    }
    const unsigned unit = json_hex_unit(text, i + 2);
    i += 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      bytes += 4;
      if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u') i += 6;
    } else {
      bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
  }
  return text.size();
}

// Whether the root document of `text` is within the bounds, judged from the text alone so
// that JsonCpp never builds a tree past them: its values (the root, and one for each element
// and member) at most one more than the entries a table may hold, its containers nested no
// deeper than tables, its strings decoding to no more than the bytes a conversion may hold.
// The scan follows JsonCpp's strings and comments and stops where the root closes; text that
// is not JSON is left for JsonCpp to refuse.
bool json_text_within_bounds(std::string_view text) {
  size_t values = 1, depth = 0, bytes = 0;
  bool container_opened = false;  // a value here is the first of its container
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_json_blank(c)) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      i = skip_json_comment(text, i);
      continue;
    }
    if (container_opened && c != ']' && c != '}') ++values;
    container_opened = false;
    if (c == ',' && depth > 0) ++values;
    if (values > kMaxWalkEntries + 1) return false;
    if (c == '"') {
      i = skip_json_string(text, i, bytes);
      if (bytes > kMaxJsonTextBytes) return false;
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
      container_opened = true;
    } else if (c == ']' || c == '}') {
      if (depth == 0 || --depth == 0) return true;
    }
    ++i;
  }
  return true;
}

// What the tables made so far hold, counted as they are filled: entries, nesting, and the
// bytes of names and strings as they will be written (a member without a name is written
// under its position when the table is an object, and is counted as those digits).
class json_read_budget {
 public:
  void entry() {
    if (++entries_ > kMaxWalkEntries) throw value_limit_error("JSON: too many entries");
  }
  void container(size_t depth) {
    if (depth > kMaxJsonDepth) throw value_limit_error("JSON: nested too deep");
  }
  void text(size_t bytes) { text_.add(bytes); }

 private:
  size_t entries_ = 0;
  json_text_budget text_{"JSON"};
};

// The script value of one JSON value; nil for null (left out by the caller). Each converted
// part of JsonCpp's tree is released at once, so the two trees are not both whole at the end.
value_ref json_to_value(Json::Value& json, json_read_budget& budget, size_t depth);

void fill_table(varobject& table, Json::Value& json, json_read_budget& budget, size_t depth) {
  budget.container(depth);
  const bool object = json.isObject();
  for (auto it = json.begin(); it != json.end(); ++it) {
    value_ref item = json_to_value(*it, budget, depth + 1);
    *it = Json::Value();
    if (!item) continue;
    budget.entry();
    if (!object) {
      table.Append(item);
      continue;
    }
    const std::string name = it.name();
    // A name that reads as empty up to its first zero byte is written under the entry's
    // position.
    const size_t position = static_cast<size_t>(table.Size());
    budget.text(name.c_str()[0] != '\0' ? name.size() : std::to_string(position).size());
    if (!name.empty())
      table.AddNamed(name.c_str(), item);
    else
      table.Append(item);
  }
}

value_ref json_integer(Json::LargestInt n) {
  if (n >= INT32_MIN && n <= INT32_MAX) return i8_value(n);
  if (n > 0 && n <= static_cast<Json::LargestInt>(UINT32_MAX))
    return ui8_value(static_cast<uint64_t>(n));
  return double_value(static_cast<double>(n));
}

value_ref json_to_value(Json::Value& json, json_read_budget& budget, size_t depth) {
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
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      json.getString(&begin, &end);
      budget.text(static_cast<size_t>(end - begin));
      return text_value(json.asCString());
    }
    case Json::booleanValue:
      return i8_value(json.asBool() ? 1 : 0);
    case Json::arrayValue:
    case Json::objectValue: {
      value_ref item = new_value();
      auto* table = new varobject();
      item->set_object(table);
      fill_table(*table, json, budget, depth);
      return item;
    }
  }
  return value_ref();
}

}  // namespace

std::string table_to_json(varobject& table) {
  walk_path path;
  walk_budget budget("tojson");
  json_text_budget text("tojson");
  Json::Value top;
  walk_tables(
      open_json_frame(&table, &top), path, budget,
      [&](json_frame& f, const value_ref& key, const value_ref& value,
          size_t depth) -> std::optional<json_frame> {
        Json::Value& slot = json_slot(f, key, text);
        if (!value) return std::nullopt;
        // A table inside itself is written as null.
        if (!value->is_object() || path.contains(value->object_ptr())) {
          budget.text_of(*value);
          if (const char* t = value->text_ptr()) text.add(std::strlen(t));
          slot = scalar_to_json(*value);
          return std::nullopt;
        }
        budget.nesting(depth + 1);
        return open_json_frame(value->object_ptr(), &slot);
      },
      [](json_frame&) {});
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // bytes from 0x80 up are written as they are
  std::string text_out = Json::writeString(builder, top) + "\n";
  check_text_length(text_out.size());
  return text_out;
}

value_ref json_to_table(std::string_view text) {
  if (text.size() > kMaxTextLength || !json_text_within_bounds(text)) return value_ref();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowTrailingCommas"] = false;
  // One level more than tables nest, for the values inside the deepest container.
  builder["stackLimit"] = static_cast<int>(kMaxJsonDepth + 1);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) return value_ref();
    if (!root.isObject() && !root.isArray()) return value_ref();
    json_read_budget budget;
    return json_to_value(root, budget, 1);
  } catch (const std::exception&) {  // a bound passed, or memory ran out
    return value_ref();
  }
}

// ---- XML ----

namespace {

struct xml_frame {
  varobject* table;
  tinyxml2::XMLNode* parent;
  tinyxml2::XMLElement* element;
};

}  // namespace

std::string table_to_xml(varobject& table, const std::string& root, bool compact) {
  tinyxml2::XMLDocument doc;
  walk_path path;
  walk_budget budget("toxml");
  xml_frame top{&table, &doc, nullptr};
  if (!root.empty()) {
    tinyxml2::XMLElement* element = doc.NewElement(root.c_str());
    doc.InsertEndChild(element);
    top = {&table, element, element};
  }
  walk_tables(
      top, path, budget,
      [&](xml_frame& f, const value_ref& key, const value_ref& value,
          size_t depth) -> std::optional<xml_frame> {
        if (!key || !key->is_string() || !value) return std::nullopt;
        const char* name = key->text_ptr();
        budget.text(std::strlen(name));
        if (value->is_object()) {
          if (path.contains(value->object_ptr())) return std::nullopt;  // a table inside itself
          budget.nesting(depth + 1);
          tinyxml2::XMLElement* child = doc.NewElement(name);
          f.parent->InsertEndChild(child);
          return xml_frame{value->object_ptr(), child, child};
        }
        if (f.element) {
          std::string text = value->to_text();
          budget.text(text.size());
          if (equals_nocase(name, "self$data"))
            f.element->InsertEndChild(doc.NewText(text.c_str()));
          else
            f.element->SetAttribute(name, text.c_str());
        }
        return std::nullopt;
      },
      [](xml_frame&) {});
  tinyxml2::XMLPrinter printer(nullptr, compact);
  doc.Print(&printer);
  std::string text = printer.CStr() ? std::string(printer.CStr()) : std::string();
  check_text_length(text.size());
  return text;
}

namespace {

// Fills `table` from `element` and every element below it. The parser refuses documents
// nested deeper than its own limit, so the walk's stack stays small.
void fill_from_element(varobject& table, const tinyxml2::XMLElement& element) {
  struct frame {
    varobject* table;
    const tinyxml2::XMLElement* element;
    const tinyxml2::XMLElement* next_child;
  };
  auto finish = [](const frame& f) {
    const tinyxml2::XMLNode* first = f.element->FirstChild();
    if (first && first->ToText()) f.table->AddNamed("self$data", text_value(first->Value()));
    for (const tinyxml2::XMLAttribute* a = f.element->FirstAttribute(); a; a = a->Next())
      f.table->AddNamed(a->Name(), text_value(a->Value()));
  };
  std::vector<frame> stack{{&table, &element, element.FirstChildElement()}};
  while (!stack.empty()) {
    frame& top = stack.back();
    if (!top.next_child) {
      finish(top);
      stack.pop_back();
      continue;
    }
    const tinyxml2::XMLElement* child = top.next_child;
    top.next_child = child->NextSiblingElement();
    auto* inner = new varobject();
    value_ref holder = new_value();
    holder->set_object(inner);
    top.table->AddNamed(child->Name(), holder);
    stack.push_back({inner, child, child->FirstChildElement()});
  }
}

}  // namespace

value_ref xml_to_table(std::string_view text) {
  try {
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return value_ref();
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (!root) return value_ref();
    auto* top = new varobject();
    value_ref result = new_value();
    result->set_object(top);
    auto* element_table = new varobject();
    value_ref holder = new_value();
    holder->set_object(element_table);
    top->AddNamed(root->Name(), holder);
    fill_from_element(*element_table, *root);
    return result;
  } catch (const std::exception&) {  // a bound passed, or memory ran out
    return value_ref();
  }
}

// ---- literal text ----

namespace {

struct literal_frame {
  varobject* table;
  int written = 0;  // entries written so far, for the commas
};

}  // namespace

std::string literal_text(varobject& table) {
  walk_path path;
  walk_budget budget("literal text");
  std::string out = "{";
  auto append = [&](std::string_view piece) {
    budget.text(piece.size());
    out.append(piece);
  };
  walk_tables(
      literal_frame{&table}, path, budget,
      [&](literal_frame& f, const value_ref& key, const value_ref& value,
          size_t) -> std::optional<literal_frame> {
        if (!value) return std::nullopt;
        if (f.written++ > 0) append(",");
        if (key && key->is_string()) {
          append("\"");
          append(key->text_ptr());
          append("\"=");
        }
        switch (value->tag()) {
          case value_tag::object:
            // A table inside itself is written as an empty table.
            if (path.contains(value->object_ptr())) {
              append("{}");
              return std::nullopt;
            }
            append("{");
            return literal_frame{value->object_ptr()};
          case value_tag::stream:
            append(value->stream_ptr()->hex_text());
            break;
          case value_tag::string:
            append("\"");
            append(value->text_ptr());
            append("\"");
            break;
          default:
            append(value->to_text());
            break;
        }
        return std::nullopt;
      },
      [&](literal_frame&) { append("}"); });
  return out;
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
