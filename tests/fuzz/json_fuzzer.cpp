// libFuzzer target: bytes as JSON text into a table and the table back into JSON text.
//
// Checks that a document the reader accepts becomes a table without null entries, and that
// the text written from that table is JSON the reader accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "values/table_text.h"
#include "values/varobject.h"

namespace {

// Null members and elements are left out, so no entry of a parsed table is nil or empty.
void check_entries(os::varobject& table) {
  for (int i = 0; i < table.Size(); ++i) {
    os::value_ref value = table.PairAt(i).second;
    if (!value || value->is_empty()) std::abort();
    if (value->is_object()) check_entries(*value->object_ptr());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  os::value_ref table = os::json_to_table(text);
  if (!table) return 0;
  if (!table->is_object()) std::abort();
  check_entries(*table->object_ptr());
  const std::string json = os::table_to_json(*table->object_ptr());
  if (json.empty() || json.back() != '\n') std::abort();
  if (json != "null\n" && !os::json_to_table(json)) std::abort();
  return 0;
}
