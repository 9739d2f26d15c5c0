// libFuzzer target: bytes as XML text into a table and the table back into XML text.
//
// Checks that a document the reader accepts becomes a table with one entry holding a table,
// and that the text written from that table is XML the reader accepts again. (The tables of
// the two need not be equal: text that stands after a child element is not kept, and the
// writer puts an element's text after its children.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "values/table_text.h"
#include "values/varobject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  os::value_ref table = os::xml_to_table(text);
  if (!table) return 0;
  os::varobject& top = *table->object_ptr();
  if (top.Size() != 1 || !top.PairAt(0).second->is_object()) std::abort();
  const std::string xml = os::table_to_xml(top, "", true);
  os::value_ref again = os::xml_to_table(xml);
  if (!again || again->object_ptr()->Size() != 1) std::abort();
  return 0;
}
