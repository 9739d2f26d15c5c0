// libFuzzer target: structure type texts, layouts and the struct decoder and encoder.
//
// Input: one byte for the pack value (as a signed number), then a definition of one member a
// line ("name type", "{" opening a nested definition under the next name, "}" closing it) up
// to a zero byte, then the bytes to decode. Checks that every layout stays within its total
// size, that a decoded record encodes to exactly that size, and that encoding what it decodes
// back is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "values/structure.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace {

using namespace os;

void check(bool condition) {
  if (!condition) abort();
}

value_ref table() {
  value_ref v = new_value();
  v->set_object(new varobject());
  return v;
}

// Builds the definition from its lines; nesting is capped by the input's own length.
value_ref parse_definition(std::string_view text, std::vector<std::string>& types) {
  std::vector<value_ref> open{table()};
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] == '}') {
      if (open.size() > 1) open.pop_back();
      continue;
    }
    const size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    const std::string type = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (type == "{") {
      value_ref inner = table();
      open.back()->object_ptr()->AddNamed(name.c_str(), inner);
      open.push_back(inner);
      continue;
    }
    types.push_back(type);
    open.back()->object_ptr()->AddNamed(name.c_str(), raw_text_value(type.c_str()));
  }
  return open.front();
}

void check_type(const std::string& text, const unsigned char* data, uint32_t size) {
  const CTypeParamInfo type = parse_type_text(text.c_str());
  if (type.valid()) {
    uint64_t product = type.element_size;
    for (uint32_t d : type.dims) product *= d;
    check(product == type.member_size && product <= kMaxRecordSize);
  }
  value_ref out;
  decode_type_text(text.c_str(), data, size, out);
  if (type.member_size > (1u << 20)) return;  // large members cost time, not coverage
  std::string bytes;
  encode_value(*text_value("12"), type, bytes);
  check(bytes.size() <= type.member_size || bytes.size() <= type.element_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const int64_t pack = static_cast<int8_t>(input[0]);
  const std::string_view rest(reinterpret_cast<const char*>(input + 1), size - 1);
  const size_t zero = rest.find('\0');
  const std::string_view members = rest.substr(0, zero);
  const std::string_view bytes =
      zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto length = static_cast<uint32_t>(bytes.size());

  std::vector<std::string> types;
  value_ref definition = parse_definition(members, types);
  varobject& d = *definition->object_ptr();
  for (const std::string& type : types) check_type(type, data, length);

  if (std::optional<record_layout> layout = compute_layout(d, pack)) {
    // Without an alignment nothing is placed and the total is 0.
    for (const member_layout& m : layout->members)
      check(layout->alignment == 0 || m.size == 0 || uint64_t{m.offset} + m.size <= layout->total);
    value_ref layout_table = new_value();
    if (varobject* t = make_layout_table(d, pack)) layout_table->set_object(t);
  }
  varobject* decoded = decode_struct(data, length, d, pack);
  if (!decoded) return 0;
  value_ref values = new_value();
  values->set_object(decoded);
  varstream* first = encode_struct(*decoded, d, pack);
  check(first != nullptr);
  value_ref first_value = new_value();
  first_value->set_stream(first);
  check(first->length() == compute_layout(d, pack)->total);
  varobject* again = decode_struct(first->data(), first->length(), d, pack);
  check(again != nullptr);
  value_ref again_value = new_value();
  again_value->set_object(again);
  varstream* second = encode_struct(*again, d, pack);
  check(second != nullptr);
  value_ref second_value = new_value();
  second_value->set_stream(second);
  check(second->byte_text() == first->byte_text());
  return 0;
}
