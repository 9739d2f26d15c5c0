#include "values/class_registry.h"

#include "values/nocase_string.h"

namespace os {
namespace {

using class_constructor = bool (*)(value_ref* args, int argc, value_ref& result);

struct builtin_class {
  const char* name;
  class_constructor construct;  // null while the class is not part of this build
};

// In the order names are tried.
const builtin_class kBuiltinClasses[] = {
    {"cfile", nullptr},       {"cpath", nullptr},      {"xrange", nullptr},
    {"stdcall_dll", nullptr}, {"sysdll", nullptr},     {"cdecl_dll", nullptr},
    {"dll", nullptr},         {"cwstr", nullptr},      {"struct", nullptr},
    {"thread", nullptr},      {"event", nullptr},      {"mutex", nullptr},
    {"cimageps", nullptr},    {"privatelog", nullptr}, {"msgcentersettings", nullptr},
    {"webbrowser", nullptr},
};

const builtin_class* find_class(const char* name) {
  if (!name) return nullptr;
  for (const builtin_class& c : kBuiltinClasses)
    if (equals_nocase(name, c.name)) return &c;
  return nullptr;
}

}  // namespace

bool is_builtin_class_name(const char* name) {
  return find_class(name) != nullptr;
}

bool construct_builtin_class(const char* name, value_ref* args, int argc, value_ref& result) {
  const builtin_class* c = find_class(name);
  if (!c || !c->construct) return false;
  return c->construct(args, argc, result);
}

}  // namespace os
