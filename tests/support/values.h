// Value holders of the kinds tests need most.
#pragma once

#include <cstdint>
#include <string_view>

#include "values/variant.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace setlet_test {

// Makes a new value and gives it a newly allocated, empty varobject through set_object.
inline os::value_ref table_value() {
  os::value_ref v = os::new_value();
  v->set_object(new os::varobject());
  return v;
}

// The byte count is narrowed to uint32_t for append, so the bytes given must stay under 4 GiB.
inline os::value_ref stream_value(std::string_view bytes) {
  auto* s = new os::varstream();
  s->append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  os::value_ref v = os::new_value();
  v->set_stream(s);
  return v;
}

}  // namespace setlet_test
