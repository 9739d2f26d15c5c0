// js.xml: XML text or files into tables, and tables into XML text or files. Both directions
// are the conversions tables use (values/table_text.cpp), the table-to-XML one being the
// table method toxml's.
#include <new>
#include <stdexcept>
#include <string>

#include "modules/arguments.h"
#include "modules/small_modules.h"
#include "platform/files.h"
#include "values/table_text.h"
#include "values/varobject.h"

namespace os {
namespace {

enum xml_method : int32_t { kLoad = 1, kParse, kArchive, kSaveFile };

const method_name kMethods[] = {
    {"load", kLoad},
    {"parse", kParse},
    {"archive", kArchive},
    {"savefile", kSaveFile},
};

bool is_string(const value_ref* args, int argc, int index) {
  return argument_value(args, argc, index).is_string();
}

// The root name at `index` (a value that is no string counts as absent) and the compact
// switch after it (on unless it reads as 0).
struct print_options {
  std::string root;
  bool compact = true;
};

print_options options_at(const value_ref* args, int argc, int index) {
  print_options options;
  if (is_string(args, argc, index)) options.root = args[index]->text_ptr();
  if (index + 1 < argc) options.compact = argument_value(args, argc, index + 1).to_i8() != 0;
  return options;
}

// Indented output goes to files with Windows line ends, as a file opened in text mode on
// Windows gets them.
std::string with_crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class CObjXml : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMethods, name); }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    try {
      switch (id) {
        case kLoad:
          load(args, argc, result);
          return 1;
        case kParse:
          if (is_string(args, argc, 0))
            if (value_ref table = xml_to_table(args[0]->text_ptr())) result = table;
          return 1;
        case kArchive:
          archive(args, argc, result);
          return 1;
        case kSaveFile:
          save_file(args, argc, result);
          return 1;
        default:
          return 0;
      }
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // a value bound passed
    }
    return 1;
  }

 private:
  // A file that cannot be read or holds no XML document gives an empty table.
  static void load(value_ref* args, int argc, value_ref& result) {
    if (!is_string(args, argc, 0)) return;
    std::string text;
    value_ref table;
    if (platform::read_whole_file(args[0]->text_ptr(), text) == platform::read_status::ok)
      table = xml_to_table(text);
    if (!table) {
      table = new_value();
      table->set_object(new varobject());
    }
    result = table;
  }

  static void archive(value_ref* args, int argc, value_ref& result) {
    if (!argument_value(args, argc, 0).is_object()) return;
    const print_options options = options_at(args, argc, 1);
    const std::string text = table_to_xml(*args[0]->object_ptr(), options.root, options.compact);
    if (!text.empty()) result_slot(result).set_text(text);
  }

  // The text goes to a file beside the target that then replaces it, so a failed write
  // leaves the previous contents whole.
  static void save_file(value_ref* args, int argc, value_ref& result) {
    if (argc < 2 || !argument_value(args, argc, 0).is_object()) return;
    bool written = false;
    if (is_string(args, argc, 1)) {
      const print_options options = options_at(args, argc, 2);
      const std::string text = table_to_xml(*args[0]->object_ptr(), options.root, options.compact);
      written = platform::write_whole_file(args[1]->text_ptr(), with_crlf(text));
    }
    result_slot(result).set_i8(written ? 1 : 0);
  }
};

}  // namespace

CObjRegsister* make_xml_module() {
  return new CObjXml();
}

}  // namespace os
