// js.stream: lengths, appending, slices and texts of byte streams, binary records read from
// and written over streams, record layouts, new streams, and copies of memory a native call
// pointed at.
#include <cstdint>
#include <cstring>
#include <string>

#include "modules/arguments.h"
#include "modules/small_modules.h"
#include "platform/memory.h"
#include "values/limits.h"
#include "values/structure.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

enum stream_member : int32_t {
  kLength = 1,
  kWrite,
  kRead,
  kUnpack,
  kToHexString,
  kModify,
  kAllOffset,
  kAsString,
  kSpawn,
  kBuffer,
};

const method_name kMembers[] = {
    {"length", kLength},
    {"write", kWrite},
    {"read", kRead},
    {"unpack", kUnpack},
    {"tohexstring", kToHexString},
    {"modify", kModify},
    {"alloffset", kAllOffset},
    {"asstring", kAsString},
    {"spawn", kSpawn},
    {"buffer", kBuffer},
};

// A record's alignment limit when the caller gives none.
constexpr int64_t kDefaultPack = 4;

// A stream reserves and copies at most as many bytes as a text may hold.
constexpr uint64_t kMaxStreamBytes = kMaxTextLength;

varstream* stream_argument(value_ref* args, int argc, int index) {
  return argument_value(args, argc, index).stream_ptr();
}

uint64_t ui8_argument(value_ref* args, int argc, int index) {
  return argument_value(args, argc, index).to_ui8();
}

void store_stream(varstream* stream, value_ref& result) {
  result_slot(result).set_stream(stream);
}

void store_table(varobject* table, value_ref& result) {
  result_slot(result).set_object(table);
}

// The optional pack argument at `index`.
int64_t pack_argument(value_ref* args, int argc, int index) {
  return argc > index ? argument_value(args, argc, index).to_i8() : kDefaultPack;
}

class CObjStream : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  int GetProperty(int32_t id, value_ref& result) override {
    if (id != kSpawn) return 0;
    store_stream(new varstream(), result);
    return 1;
  }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    switch (id) {
      case kLength:
        if (varstream* s = stream_argument(args, argc, 0)) result_slot(result).set_ui8(s->length());
        return 1;
      case kWrite:
        write(args, argc, result);
        return 1;
      case kRead:
        read(args, argc, result);
        return 1;
      case kUnpack:
        unpack(args, argc, result);
        return 1;
      case kModify:
        modify(args, argc, result);
        return 1;
      case kAllOffset:
        if (varobject* definition = definition_of(&argument_value(args, argc, 0))) {
          if (varobject* layout = make_layout_table(*definition, pack_argument(args, argc, 1)))
            store_table(layout, result);
        }
        return 1;
      case kToHexString:
        if (varstream* s = stream_argument(args, argc, 0))
          result_slot(result).set_text(s->hex_text());
        return 1;
      case kAsString:
        if (varstream* s = stream_argument(args, argc, 0)) {
          const std::string bytes = s->byte_text();
          result_slot(result).set_text(bytes.c_str());  // up to the first zero byte
        }
        return 1;
      case kSpawn:
        spawn(args, argc, result);
        return 1;
      case kBuffer:
        buffer(args, argc, result);
        return 1;
      default:
        return CObjRegsister::Invoke(id, args, argc, result);
    }
  }

 private:
  static void write(value_ref* args, int argc, value_ref& result) {
    varstream* s = stream_argument(args, argc, 0);
    if (!s || argc < 2 || !args[1]) return;
    if (const char* text = args[1]->text_ptr()) {
      s->append(text, static_cast<uint32_t>(std::strlen(text)));
    } else if (varstream* other = args[1]->stream_ptr()) {
      const std::string bytes = other->byte_text();  // a copy: the stream may be `s` itself
      s->append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    result_slot(result).set_ui8(s->length());
  }

  static void read(value_ref* args, int argc, value_ref& result) {
    varstream* s = stream_argument(args, argc, 0);
    if (!s || argc < 3) return;
    const uint64_t offset = ui8_argument(args, argc, 1);
    if (offset >= s->length()) return;
    const uint64_t wanted = ui8_argument(args, argc, 2);
    const uint64_t left = s->length() - offset;
    const auto count = static_cast<uint32_t>(wanted < left ? wanted : left);
    auto* slice = new varstream();
    store_stream(slice, result);
    slice->append(s->data() + offset, count);
  }

  // The record at the start of the stream, decoded by a definition (a table, or an object
  // standing for its own definition); nothing when the stream is shorter than the record.
  static void unpack(value_ref* args, int argc, value_ref& result) {
    varstream* s = stream_argument(args, argc, 0);
    if (!s || argc < 2) return;
    varobject* definition = definition_of(&argument_value(args, argc, 1));
    if (!definition) return;
    if (varobject* values =
            decode_struct(s->data(), s->length(), *definition, pack_argument(args, argc, 2)))
      store_table(values, result);
  }

  // Writes a record (a table value, laid out by the definition in the type argument) or one
  // value of a type text over the stream at offset. The bytes go in only when all of them fit
  // within the current length: the stream never grows and nothing is written in part.
  static void modify(value_ref* args, int argc, value_ref& result) {
    varstream* s = stream_argument(args, argc, 0);
    if (!s || argc < 4) return;
    const auto offset = static_cast<uint32_t>(argument_value(args, argc, 1).to_i8());
    const std::string bytes = encoded_value(args, argc);
    const bool fits = offset < s->length() && !bytes.empty() &&
                      bytes.size() <= static_cast<uint64_t>(s->length() - offset);
    if (fits) std::memcpy(s->data() + offset, bytes.data(), bytes.size());
    result_slot(result).set_ui8(fits ? bytes.size() : 0);
  }

  // The bytes modify writes: a copy, so that a value that is the stream itself is read whole
  // before the stream changes.
  static std::string encoded_value(value_ref* args, int argc) {
    const _variant_& type = argument_value(args, argc, 2);
    const _variant_& value = argument_value(args, argc, 3);
    std::string bytes;
    if (value.is_object()) {
      varobject* definition = definition_of(&type);
      varstream* packed =
          definition ? encode_struct(*value.object_ptr(), *definition, pack_argument(args, argc, 4))
                     : nullptr;
      if (packed && packed->length() > 0)
        bytes.assign(reinterpret_cast<const char*>(packed->data()), packed->length());
      delete packed;
    } else if (type.is_string()) {
      encode_value(value, parse_type_text(type.text_ptr()), bytes);
    }
    return bytes;
  }

  // The length never passes the reserved capacity; the reserved bytes are zero.
  static void spawn(value_ref* args, int argc, value_ref& result) {
    const int64_t capacity = argument_value(args, argc, 0).to_i8();
    const int64_t length = argument_value(args, argc, 1).to_i8();
    if (capacity > static_cast<int64_t>(kMaxStreamBytes)) return;
    auto* stream = new varstream();
    if (capacity > 0 && stream->reserve(static_cast<uint32_t>(capacity)) == 0) {
      delete stream;
      return;
    }
    if (length > 0)
      stream->set_length(static_cast<uint32_t>(length < capacity ? length : capacity));
    store_stream(stream, result);
  }

  // Memory is read page by page and the copy ends at the first page that cannot be read.
  static void buffer(value_ref* args, int argc, value_ref& result) {
    if (argc < 2) return;
    uint64_t address = ui8_argument(args, argc, 0);
    uint64_t length = ui8_argument(args, argc, 1);
    if constexpr (sizeof(uintptr_t) == 4) {
      address &= 0xFFFFFFFFu;
      length &= 0xFFFFFFFFu;
      if (address > 0x7FFFFFFFu) address = 0;  // the system's half of the address space
    }
    auto* stream = new varstream();
    store_stream(stream, result);
    if (address == 0 || length == 0 || length > kMaxStreamBytes) return;
    std::string bytes(static_cast<size_t>(length), '\0');
    const size_t copied =
        platform::read_own_memory(static_cast<uintptr_t>(address), bytes.data(), bytes.size());
    stream->append(bytes.data(), static_cast<uint32_t>(copied));
  }
};

}  // namespace

CObjRegsister* make_stream_module() {
  return new CObjStream();
}

}  // namespace os
