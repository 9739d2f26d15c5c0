// js.ini: INI files read and written with the rules of the Windows profile functions,
// including their fixed-size buffers: a value or list that fills the buffer is not reported.
#include <optional>
#include <string>
#include <vector>

#include "modules/arguments.h"
#include "modules/path_variables.h"
#include "modules/small_modules.h"
#include "platform/ini.h"
#include "values/varobject.h"

namespace os {
namespace {

enum ini_member : int32_t { kRead = 1, kWrite, kEnumSections, kEnumSectionKeys };

const method_name kMembers[] = {
    {"read", kRead},
    {"write", kWrite},
    {"enum_sections", kEnumSections},
    {"enum_section_keys", kEnumSectionKeys},
};

constexpr int64_t kDefaultBuffer = 256;
constexpr int64_t kBufferGrowth = 256;

std::string text_of(const value_ref& holder) {
  return holder ? holder->to_text() : std::string();
}

std::string path_argument(const value_ref& holder) {
  return expand_path_variables(text_of(holder));
}

int64_t buffer_size(value_ref* args, int argc, int index) {
  return index < argc ? argument_value(args, argc, index).to_i8() : kDefaultBuffer;
}

// GetPrivateProfileString: the value, or the default when there is none, when it fits a
// buffer of `size` bytes with room to spare (a value of size - 1 bytes reads as cut off).
std::optional<std::string> read_value(const std::string& path, const std::string& section,
                                      const std::string& key, const std::string& fallback,
                                      int64_t size) {
  std::string value = platform::ini_read(path, section, key).value_or(fallback);
  if (static_cast<int64_t>(value.size()) >= size - 1) return std::nullopt;
  return value;
}

// A name list as GetPrivateProfileSectionNames gives it: each name ends with a zero and the
// list with one more; a list cut off at the buffer reports size - 2 bytes, which a caller
// cannot tell from a whole list of that length.
bool names_fit(const std::vector<std::string>& names, int64_t size) {
  int64_t length = 0;
  for (const std::string& name : names) length += static_cast<int64_t>(name.size()) + 1;
  return length + 1 <= size && length != size - 2;
}

void store_names(const std::vector<std::string>& names, int64_t size, value_ref& result) {
  if (!names_fit(names, size)) return;
  auto* table = new varobject();
  result_slot(result).set_object(table);
  for (const std::string& name : names) table->Append(text_value(name.c_str()));
}

class CObjIni : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    switch (id) {
      case kRead:
        if (argc >= 4) read(args, argc, result);
        return 1;
      case kWrite:
        if (argc >= 4) write(args, result);
        return 1;
      case kEnumSections:
        if (argc >= 1)
          store_names(platform::ini_sections(path_argument(args[0])), buffer_size(args, argc, 1),
                      result);
        return 1;
      case kEnumSectionKeys:
        if (argc >= 2)
          store_names(platform::ini_keys(path_argument(args[1]), text_of(args[0])),
                      buffer_size(args, argc, 2), result);
        return 1;
      default:
        return CObjRegsister::Invoke(id, args, argc, result);
    }
  }

 private:
  static void read(value_ref* args, int argc, value_ref& result) {
    const std::string section = text_of(args[0]);
    const std::string fallback = text_of(args[2]);
    const std::string path = path_argument(args[3]);
    int64_t size = buffer_size(args, argc, 4);
    if (!args[1] || !args[1]->is_object()) {
      if (auto value = read_value(path, section, text_of(args[1]), fallback, size))
        result_slot(result).set_text(*value);
      return;
    }
    // A table of keys: each string-keyed entry gets its value; one that does not fit is
    // left as it was, and the buffer grows for the entries after it.
    varobject& keys = *args[1]->object_ptr();
    for (int i = 0; i < keys.Size(); ++i) {
      auto [key, entry] = keys.PairAt(i);
      if (!key || !key->is_string() || !entry) continue;
      if (auto value = read_value(path, section, key->text_ptr(), fallback, size))
        entry->set_text(*value);
      else
        size += kBufferGrowth;
    }
  }

  static void write(value_ref* args, value_ref& result) {
    const std::string section = text_of(args[0]);
    const std::string path = path_argument(args[3]);
    if (!args[1] || !args[1]->is_object()) {
      const bool written = platform::ini_write(path, section, text_of(args[1]), text_of(args[2]));
      result_slot(result).set_ui8(written ? 1 : 0);
      return;
    }
    varobject& values = *args[1]->object_ptr();
    uint64_t written = 0;
    for (int i = 0; i < values.Size(); ++i) {
      auto [key, entry] = values.PairAt(i);
      if (!key || !key->is_string()) continue;
      if (platform::ini_write(path, section, std::string(key->text_ptr()), text_of(entry)))
        ++written;
    }
    result_slot(result).set_ui8(written);
  }
};

}  // namespace

CObjRegsister* make_ini_module() {
  return new CObjIni();
}

}  // namespace os
