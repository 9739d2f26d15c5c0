// Binary records described by tables: type texts, the layout rule, and the conversions between
// a table of values and the bytes of a stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "values/variant.h"

namespace os {

class varobject;
class varstream;

enum class type_code : int {
  none = 0,
  handle = 1,
  i1,
  i2,
  i4,
  i8,
  ui1,
  ui2,
  ui4,
  ui8,
  sz,
  wsz,
  flt,
  dbl,
  empty,
  chr,
  wchr,
  byte,
};

// A record or one member may take at most this many bytes, so that a layout never comes near
// the 32-bit sizes of streams and a zeroed record always fits in memory.
inline constexpr uint32_t kMaxRecordSize = uint32_t{64} << 20;

// Definitions nest at most this deep (a table that holds itself has no layout).
inline constexpr int kMaxRecordNesting = 32;

// A parsed type text (CTypeParamInfo).
struct CTypeParamInfo {
  type_code code = type_code::none;
  std::vector<uint32_t> dims;  // a plain name has the single dimension 1
  uint32_t element_size = 0;
  uint32_t member_size = 0;  // element size times every dimension

  bool valid() const { return code != type_code::none; }
  // The same type with its first dimension taken away ([1] when none remain).
  CTypeParamInfo inner() const;
};

// Parses "i4", "char[8]", "I2[2][3]" (names without case). Unknown names, malformed brackets,
// negative dimensions and sizes past kMaxRecordSize give code none.
CTypeParamInfo parse_type_text(const char* text);

// The definition a value stands for: a table, or the __define__ entry of a class object.
varobject* definition_of(const _variant_* value);

struct member_layout {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;            // 0: the member takes no room and is neither written nor read
  CTypeParamInfo type;          // for a member given by a type text
  varobject* nested = nullptr;  // for a member given by a nested definition
};

struct record_layout {
  std::vector<member_layout> members;
  uint32_t alignment = 0;
  uint32_t total = 0;
};

// Offsets, alignment and total size of a definition; nullopt when it is nested too deep or
// its size passes kMaxRecordSize.
std::optional<record_layout> compute_layout(varobject& definition, int64_t pack);

// A new layout table (__offset__ and __len__ for the record and each member), or null when
// the total size is 0.
varobject* make_layout_table(varobject& definition, int64_t pack);

// A new stream of the record, or null when the values and the definition differ in entry
// count or the layout has no alignment.
varstream* encode_struct(varobject& values, varobject& definition, int64_t pack);

// A new values table, or null when the total size is 0 or the bytes are fewer.
varobject* decode_struct(const unsigned char* data, uint32_t length, varobject& definition,
                         int64_t pack);

// Decodes one value of a type from `available` bytes; false when there are too few or the
// type is not decoded.
bool decode_value(const CTypeParamInfo& type, const unsigned char* data, uint32_t available,
                  value_ref& result);

// Appends the bytes of a value of a type to `out`.
void encode_value(const _variant_& value, const CTypeParamInfo& type, std::string& out);

// The decoder of varstream's asType: a type text over the whole stream.
bool decode_type_text(const char* type_text, const unsigned char* data, uint32_t available,
                      value_ref& result);

}  // namespace os
