// js.json: JSON text from a string or a file into tables, and tables back into JSON text.
// The conversion both ways is the one tables use for tojson (values/table_text.cpp): member
// names in byte order, numbers by the 32-bit rules, and a table that mixes named and unnamed
// entries written as an object whose unnamed entries are named by their position.
#include "modules/json.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "values/nocase_string.h"
#include "values/table_text.h"
#include "values/varobject.h"

namespace os {
namespace {

enum json_method : int32_t { kLoad = 1, kParse, kArchive, kSaveFile };

const method_name kMethods[] = {
    {"load", kLoad},
    {"parse", kParse},
    {"archive", kArchive},
    {"savefile", kSaveFile},
};

class CObjJson : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMethods, name); }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    switch (id) {
      case kLoad:
        return load(args, argc, result);
      case kParse:
        return parse(args, argc, result);
      case kArchive:
        return archive(args, argc, result);
      case kSaveFile:
        return save_file(args, argc, result);
      default:
        return CObjRegsister::Invoke(id, args, argc, result);
    }
  }

 private:
  static bool is_string(const value_ref* args, int argc, int index) {
    return index < argc && args[index] && args[index]->is_string();
  }
  static bool is_table(const value_ref* args, int argc, int index) {
    return index < argc && args[index] && args[index]->is_object();
  }

  // The whole file up to its first zero byte is the text. A file that cannot be read or
  // parsed gives nothing (a new empty table only when the result holder has no value).
  static int load(value_ref* args, int argc, value_ref& result) {
    if (!is_string(args, argc, 0)) return 1;
    std::string text;
    value_ref table;
    if (read_json_text(args[0]->text_ptr(), text)) table = json_to_table(text);
    if (table)
      result = table;
    else if (!result)
      result = empty_table();
    return 1;
  }

  // The file's bytes up to its first zero byte. False when the file cannot be read, or is too
  // large to hold: a document longer than any value may be does not load anyway.
  static bool read_json_text(const std::string& path, std::string& text) {
    try {
      if (platform::read_whole_file(path, text) != platform::read_status::ok) return false;
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    text.resize(std::strlen(text.c_str()));
    return true;
  }

  static int parse(value_ref* args, int argc, value_ref& result) {
    if (!is_string(args, argc, 0)) return 1;
    value_ref table = json_to_table(args[0]->text_ptr());
    result = table ? table : empty_table();
    return 1;
  }

  static int archive(value_ref* args, int argc, value_ref& result) {
    if (!is_table(args, argc, 0)) return 1;
    result = text_value(table_to_json(*args[0]->object_ptr()).c_str());
    return 1;
  }

  // The text goes to a file beside the target that then replaces it, so a failed write
  // leaves the previous contents whole.
  static int save_file(value_ref* args, int argc, value_ref& result) {
    if (!is_table(args, argc, 0) || !is_string(args, argc, 1)) return 1;
    const std::string text = table_to_json(*args[0]->object_ptr());
    result = i8_value(platform::write_whole_file(args[1]->text_ptr(), text) ? 1 : 0);
    return 1;
  }

  static value_ref empty_table() {
    value_ref holder = new_value();
    holder->set_object(new varobject());
    return holder;
  }
};

}  // namespace

CObjRegsister* make_json_module() {
  return new CObjJson();
}

}  // namespace os
