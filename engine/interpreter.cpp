// The engine's language is not built into this library yet: statements other than comments
// and bare string literals cannot run, so they report failure and end their text's run.
#include "engine/interpreter.h"

namespace os {

int run_keyword_statement(CScript&, int32_t, const char*, const char*, const char*,
                          bool& handled) {
  handled = false;
  return 0;
}

int run_ordinary_statement(CScript&, std::string_view) { return 0; }

bool assign_member_path(CScript&, const char*, const value_ref&) { return false; }

int call_script_function(CScript&, const char*, value_ref*, int, value_ref&, value_ref*, int) {
  return 0;
}

int invoke_script_class_method(CScript&, const value_ref&, int32_t, value_ref*, int, value_ref&,
                               value_ref*, int, bool& handled) {
  handled = false;
  return 0;
}

}  // namespace os
