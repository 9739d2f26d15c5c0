#include "values/class_registry.h"

#include <atomic>

#include "values/nocase_string.h"
#include "values/structure.h"
#include "values/varstream.h"
#include "values/varstruct.h"
#include "values/xrange.h"

namespace os {
namespace {

struct builtin_class {
  const char* name;
  // Null until the library that implements the class provides it (provide_builtin_class).
  std::atomic<class_constructor> construct;
};

// In the order names are tried.
builtin_class kBuiltinClasses[] = {
    {"cfile", nullptr},       {"cpath", nullptr},      {"xrange", &construct_xrange},
    {"stdcall_dll", nullptr}, {"sysdll", nullptr},     {"cdecl_dll", nullptr},
    {"dll", nullptr},         {"cwstr", nullptr},      {"struct", &construct_struct},
    {"thread", nullptr},      {"event", nullptr},      {"mutex", nullptr},
    {"cimageps", nullptr},    {"privatelog", nullptr}, {"msgcentersettings", nullptr},
    {"webbrowser", nullptr},
};

builtin_class* find_class(const char* name) {
  if (!name) return nullptr;
  for (builtin_class& c : kBuiltinClasses)
    if (equals_nocase(name, c.name)) return &c;
  return nullptr;
}

// Streams decode type texts (asType) by the structure rules, which live in this library too.
[[maybe_unused]] const bool kStreamDecoderSet = [] {
  set_stream_type_decoder(&decode_type_text);
  return true;
}();

}  // namespace

bool is_builtin_class_name(const char* name) {
  return find_class(name) != nullptr;
}

bool construct_builtin_class(const char* name, value_ref* args, int argc, value_ref& result) {
  const builtin_class* c = find_class(name);
  if (!c) return false;
  const class_constructor construct = c->construct.load(std::memory_order_acquire);
  return construct && construct(args, argc, result);
}

bool provide_builtin_class(const char* name, class_constructor construct) {
  builtin_class* c = find_class(name);
  if (!c) return false;
  c->construct.store(construct, std::memory_order_release);
  return true;
}

}  // namespace os
