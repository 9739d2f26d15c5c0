// Whole-table algorithms: deep copy, JSON and XML text, literal text, sorting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "values/varobject.h"

namespace os {

// A new plain table, copied recursively; empty entries are left out.
varobject* deep_table_copy(varobject& source);

// Bytes of member names and strings a JSON conversion may hold, either way (see
// table_text.cpp for the other bounds and why they are chosen).
inline constexpr size_t kMaxJsonTextBytes = size_t{32} << 20;

// Compact JSON text of the table (ends with a newline, as the compact writer writes it).
// The conversion rules both ways are described in table_text.cpp.
std::string table_to_json(varobject& table);

// A new value holding the table read from JSON text whose root is an object or an array;
// nil when the text is not JSON or its root is anything else.
value_ref json_to_table(std::string_view text);

// XML text of the table; `root` names a root element when it is not empty.
std::string table_to_xml(varobject& table, const std::string& root, bool compact);

// A new value holding the table read from XML text: one entry named by the first top-level
// element, holding that element's table (child elements, then the text of a first text
// child as "self$data", then the attributes). Nil when the text is not XML or holds no
// element.
value_ref xml_to_table(std::string_view text);

// The table written as a literal: {"key"=value,...}.
std::string literal_text(varobject& table);

// The cross-kind ordering used by sort: strings, integers and doubles compare across kinds;
// empty values, objects and streams are never less than anything.
bool cross_kind_less(const _variant_& a, const _variant_& b);

// Stable sort of entries whose values are tables, by the field `field` of each.
void sort_table_entries(std::vector<table_entry>& entries, bool ascending, const value_ref& field);

}  // namespace os
