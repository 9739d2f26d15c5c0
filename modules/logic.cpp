// js.logic: works on the texts of its arguments. A condition or calculation is the text with
// its spaces removed, computed by the integer calculator; script text runs in the current
// context through the engine.
#include "modules/logic.h"

#include <string>

#include "values/iscript.h"
#include "values/nocase_string.h"
#include "values/operators.h"

namespace os {
namespace {

enum logic_method : int32_t { kCalc = 1, kIf, kTernary };

const method_name kMethods[] = {
    {"calc", kCalc},
    {"if", kIf},
    {"ternary", kTernary},
};

int64_t calculate(const char* text) {
  std::string compact;
  for (const char* p = text; *p; ++p)
    if (*p != ' ') compact += *p;
  return IntegerCalc(compact);
}

class CObjLogic : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMethods, name); }

  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override {
    switch (id) {
      case kCalc:
        if (argc < 1) return 1;
        result = i8_value(calculate(args[0]));
        return 1;
      case kIf:
        if (argc < 2) return 1;
        if (calculate(args[0]) == 0)
          result = i8_value(0);
        else
          run(args[1], result);
        return 1;
      case kTernary:
        if (argc < 3) return 1;
        run(calculate(args[0]) != 0 ? args[1] : args[2], result);
        return 1;
      default:
        return CObjRegsister::InvokeText(id, args, argc, result);
    }
  }

 private:
  // 1 when the text ran; otherwise the text itself is the result.
  void run(const char* script, value_ref& result) {
    if (engine()->ExecText(script))
      result = i8_value(1);
    else
      result = text_value(script);
  }
};

}  // namespace

CObjRegsister* make_logic_module() {
  return new CObjLogic();
}

}  // namespace os
