// Executables with icon groups and string tables for the js.pe tests, made by the PE builder.
#pragma once

#include <string>
#include <vector>

#include "support/pe_builder.h"

namespace setlet_test {

// A group icon directory (type 14): header, then 14-byte entries naming icon ids.
inline pe_bytes group_directory(const std::vector<std::pair<uint16_t, uint32_t>>& icons) {
  pe_bytes b;
  put16(b, 0, 0);
  put16(b, 2, 1);
  put16(b, 4, static_cast<uint16_t>(icons.size()));
  for (size_t i = 0; i < icons.size(); ++i) {
    const size_t at = 6 + 14 * i;
    b.resize(at + 14, 0);
    b[at] = static_cast<uint8_t>(16 * (i + 1));  // width
    b[at + 1] = static_cast<uint8_t>(16 * (i + 1));
    put16(b, at + 4, 1);   // planes
    put16(b, at + 6, 32);  // bits per pixel
    put32(b, at + 8, icons[i].second);
    put16(b, at + 12, icons[i].first);
  }
  return b;
}

// A string-table block (type 6) of sixteen counted UTF-16 strings.
inline pe_bytes string_block(const std::vector<std::u16string>& strings) {
  pe_bytes b;
  for (size_t i = 0; i < 16; ++i) {
    const std::u16string text = i < strings.size() ? strings[i] : u"";
    put16(b, b.size(), static_cast<uint16_t>(text.size()));
    for (char16_t c : text) put16(b, b.size(), c);
  }
  return b;
}

inline pe_bytes icon_bytes(uint8_t fill, size_t size) {
  return pe_bytes(size, fill);
}

// An executable with group icon 1 (icons 1 and 2 of 40 and 56 bytes), strings 0 to 2 in
// block 1, and a data resource "DATA" in language 2052.
inline pe_builder icon_executable() {
  pe_builder b;
  b.sections.push_back({".text", pe_bytes(16, 0xC3), 0x60000020});
  using platform::resource_key;
  b.resources.push_back(
      {resource_key::of_id(14), resource_key::of_id(1), 2052, group_directory({{1, 40}, {2, 56}})});
  b.resources.push_back(
      {resource_key::of_id(3), resource_key::of_id(1), 2052, icon_bytes(0xA1, 40)});
  b.resources.push_back(
      {resource_key::of_id(3), resource_key::of_id(2), 2052, icon_bytes(0xB2, 56)});
  b.resources.push_back({resource_key::of_id(6), resource_key::of_id(1), 1033,
                         string_block({u"zero", u"Hello, world", u"two"})});
  b.resources.push_back({resource_key::of_id(10), resource_key::of_name(u"DATA"), 2052,
                         pe_bytes{'d', 'a', 't', 'a'}});
  return b;
}

}  // namespace setlet_test
