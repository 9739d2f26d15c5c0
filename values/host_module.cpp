/*
 * Supplies CObjRegsister's default behaviour. A call with value arguments is turned into a call
 * with their texts. A text call whose only argument is an empty text becomes a property read.
 * Every other default call returns 0, and GetMethodId finds no method. find_method_id looks names
 * up in a module's own method table.
 */
#include "values/host_module.h"

#include "values/nocase_string.h"

#include <string>
#include <vector>

namespace os {
namespace {

// The texts of the arguments, kept alive while the text operations run.
struct argument_texts {
  // All texts are stored before any pointer is taken, so no later push_back can move a string
  // whose c_str is already kept. A negative argc gives no texts.
  explicit argument_texts(value_ref* args, int argc) {
    texts.reserve(argc > 0 ? argc : 0);
    for (int i = 0; i < argc; ++i) texts.push_back(to_text(args[i]));
    for (const std::string& t : texts) pointers.push_back(t.c_str());
  }
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};

bool single_empty_argument(const char* const* args, int argc) {
  return argc == 1 && args && args[0] && args[0][0] == '\0';
}

}  // namespace

int32_t find_method_id(std::span<const method_name> table, const char* name) {
  if (!name) return kNoMethod;
  for (const method_name& method : table)
    if (equals_nocase(name, method.name)) return method.id;
  return kNoMethod;
}

int32_t CObjRegsister::GetMethodId(const char*) {
  return kNoMethod;
}

int CObjRegsister::GetPropertyEx(int32_t, value_ref&, value_ref*, int) {
  return 0;
}

int CObjRegsister::GetProperty(int32_t, value_ref&) {
  return 0;
}

int CObjRegsister::InvokeTextEx(int32_t id, const char* const* args, int argc, value_ref& result,
                                value_ref* extra, int extra_count) {
  if (single_empty_argument(args, argc)) return GetPropertyEx(id, result, extra, extra_count);
  return 0;
}

int CObjRegsister::InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) {
  if (single_empty_argument(args, argc)) return GetProperty(id, result);
  return 0;
}

int CObjRegsister::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result,
                            value_ref* extra, int extra_count) {
  argument_texts texts(args, argc);
  // texts lives until InvokeTextEx returns, which keeps valid the pointers passed to it.
  return InvokeTextEx(id, texts.pointers.data(), argc, result, extra, extra_count);
}

int CObjRegsister::Invoke(int32_t id, value_ref* args, int argc, value_ref& result) {
  argument_texts texts(args, argc);
  return InvokeText(id, texts.pointers.data(), argc, result);
}

}  // namespace os
