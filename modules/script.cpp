// js.script: running script text and files, calling script functions by name, the engine's
// version and paths, variable accessors and the string-escape switches.
#include "modules/script.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/files.h"
#include "values/iscript.h"
#include "values/nocase_string.h"
#include "values/varobject.h"

namespace os {
namespace {

enum script_method : int32_t {
  kHostPath = 1,
  kIsFunc = 2,
  kRunStr = 3,
  kCallFunc = 4,
  kVersion = 5,
  kRunFile = 6,
  kSleep = 7,
  kCollect = 8,
  kCurFile = 9,
  kCurFileName = 10,
  kObserver = 11,
  kTabEscape = 12,
  kLineEscapes = 13,
};

const method_name kMethods[] = {
    {"hostpath", kHostPath},
    {"isfunc", kIsFunc},
    {"runstr", kRunStr},
    {"callfunc", kCallFunc},
    {"version", kVersion},
    {"runfile", kRunFile},
    {"sleep", kSleep},
    {"gc", kCollect},
    {"curfile", kCurFile},
    {"curfilename", kCurFileName},
    {"observer", kObserver},
    {"str_trans_tab", kTabEscape},
    {"str_trans_rn", kLineEscapes},
    {"abort", kAbortMethodId},
};

class CObjScript : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMethods, name); }

  int GetProperty(int32_t id, value_ref& result) override {
    IScript& e = *engine();
    switch (id) {
      case kHostPath:
        host_path(result);
        return 1;
      case kVersion:
        e.GetVersion(result);
        return 1;
      case kCurFile:
        e.GetCurrentFile(result);
        return 1;
      case kCurFileName:
        e.GetCurrentModule(result);
        return 1;
      case kCollect:
        e.ClearTemps(0);
        return 1;
      default:
        return CObjRegsister::GetProperty(id, result);
    }
  }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    return call(id, args, argc, result, nullptr, 0);
  }

  // Several result names: callfunc hands the further returned values out; the other methods
  // give no value.
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override {
    if (id != kCallFunc) return 0;
    return call(id, args, argc, result, extra, extra_count);
  }

 private:
  int call(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
           int extra_count) {
    IScript& e = *engine();
    switch (id) {
      case kIsFunc:
        result = i8_value(e.HasFunction(text_of(args, argc, 0).c_str()) ? 1 : 0);
        return 1;
      case kRunStr:
        result = i8_value(e.ExecText(text_of(args, argc, 0).c_str()));
        return 1;
      case kCallFunc:
        if (argc < 1) return 1;
        e.CallFunction(args[0], args + 1, argc - 1, result, extra, extra_count);
        return 1;
      case kRunFile:
        run_file(args, argc);
        return 1;
      case kSleep:
        if (argc > 0 && args[0])
          std::this_thread::sleep_for(
              std::chrono::milliseconds(static_cast<uint32_t>(args[0]->to_i8())));
        return 1;
      case kCollect:
        e.ClearTemps(0);
        return 1;
      case kObserver:
        observer(args, argc, result);
        return 1;
      case kTabEscape:
        if (argc > 0 && args[0]) e.SetTabEscape(static_cast<int>(args[0]->to_i8()));
        return 1;
      case kLineEscapes:
        if (argc > 0 && args[0]) e.SetLineEscapes(static_cast<int>(args[0]->to_i8()));
        return 1;
      default:  // the properties and unknown ids
        return CObjRegsister::Invoke(id, args, argc, result);
    }
  }

  static std::string text_of(const value_ref* args, int argc, int index) {
    return index < argc ? to_text(args[index]) : std::string();
  }

  // The program's path as plain text (a path is never a number).
  void host_path(value_ref& result) {
    value_ref path;
    if (engine()->GetHostPath(path) && path) result = raw_text_value(path->to_text().c_str());
  }

  // Runs the file's text in the current context. A missing file is created empty and, like
  // an empty or unreadable one, runs nothing.
  void run_file(const value_ref* args, int argc) {
    if (argc < 1 || !args[0] || !args[0]->is_string()) return;
    const std::string path = args[0]->text_ptr();
    std::string text;
    const platform::read_status status = platform::read_whole_file(path, text);
    if (status == platform::read_status::missing) {
      platform::write_whole_file(path, "");
      return;
    }
    if (status != platform::read_status::ok || text.empty()) return;
    engine()->ExecText(text.c_str());  // the text ends at its first zero byte
  }

  // The table's entries "getter" and "setter" name the functions run around reads and writes
  // of the variable; either may be missing.
  void observer(value_ref* args, int argc, value_ref& result) {
    if (argc < 2 || !args[1] || !args[1]->is_object()) return;
    varobject& table = *args[1]->object_ptr();
    const value_ref getter = table.LookupNamed("getter");
    const value_ref setter = table.LookupNamed("setter");
    result = i8_value(engine()->SetAccessors(args[0], getter, setter));
  }
};

}  // namespace

CObjRegsister* make_script_module() {
  return new CObjScript();
}

}  // namespace os
