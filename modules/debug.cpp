// js.debug: variables by name, type names, debugger output, a message box, sleeping and
// aborting the script. Everything goes through the engine interface.
#include "modules/debug.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "values/iscript.h"
#include "values/nocase_string.h"

namespace os {
namespace {

// These ids are what GetMethodId returns and what GetProperty, Invoke and InvokeEx switch on;
// several names share one id.
enum debug_method : int32_t {
  kVar = 1,
  kGetVar = 2,
  kSetVar = 3,
  kPrint = 4,
  kType = 5,
  kSleep = 6,
  kCollect = 7,
  kSetGlobal = 8,
  kLog = 9,
  kVarType = 10,
  kMessageBox = 11,
};

// getvar and setvar have the aliases "get" and "set". "abort" maps to kAbortMethodId, which no
// switch in this class handles, so it falls through to CObjRegsister.
const method_name kMethods[] = {
    {"var", kVar},
    {"getvar", kGetVar},
    {"get", kGetVar},
    {"setvar", kSetVar},
    {"set", kSetVar},
    {"p", kPrint},
    {"type", kType},
    {"sleep", kSleep},
    {"gc", kCollect},
    {"set_global_var", kSetGlobal},
    {"log", kLog},
    {"vartype", kVarType},
    {"MessageBox", kMessageBox},
    {"abort", kAbortMethodId},
};

class CObjDebug : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMethods, name); }

  // var and gc work as properties without a call: var dumps every scope, and gc clears temporaries
  // with ClearTemps(0).
  int GetProperty(int32_t id, value_ref& result) override {
    switch (id) {
      case kVar:
        engine()->DumpScopes();
        return 1;
      case kCollect:
        engine()->ClearTemps(0);
        return 1;
      default:
        return CObjRegsister::GetProperty(id, result);
    }
  }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    IScript& e = *engine();
    switch (id) {
      case kGetVar:
        result = e.GetVarRef(text_of(args, argc, 0).c_str());
        return 1;
      case kSetVar:
        // With fewer than two arguments nothing is set and result is left as the caller gave it.
        if (argc < 2) return 1;
        e.SetVar(text_of(args, argc, 0).c_str(), args[1]);
        result = i8_value(1);
        return 1;
      case kPrint:
        // Only the first name's value goes into result; every further name is just dumped.
        e.DumpVarValue(text_of(args, argc, 0).c_str(), result);
        for (int i = 1; i < argc; ++i) e.DumpVar(text_of(args, argc, i).c_str());
        return 1;
      case kType:
        result = raw_text_value(type_name(e.GetVarRef(text_of(args, argc, 0).c_str())));
        return 1;
      case kVarType:
        // vartype reports the type of the value passed, whereas type looks a variable up by name.
        result = raw_text_value(type_name(argc > 0 ? args[0] : value_ref()));
        return 1;
      case kSleep:
        sleep_for(args, argc);
        return 1;
      case kCollect:
        e.ClearTemps(0);
        return 1;
      case kSetGlobal:
        if (argc < 2) return 1;
        e.SetGlobal(text_of(args, argc, 0).c_str(), args[1]);
        result = i8_value(1);
        return 1;
      case kLog:
        for (int i = 0; i < argc; ++i) platform::output_debug_string(text_of(args, argc, i));
        return 1;
      case kMessageBox:
        result = i8_value(message_box(args, argc));
        return 1;
      default:  // var and unknown ids: the property path
        return CObjRegsister::Invoke(id, args, argc, result);
    }
  }

  // Several result names: getvar and p fill one result per name given; nothing else runs.
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override {
    IScript& e = *engine();
    // With argc 3 and extra_count 1, filled is 1: the second name fills extra[0] and the third is
    // only dumped. With no arguments filled is negative, so the loops do not run.
    const int filled = std::min(argc - 1, extra_count);
    switch (id) {
      case kGetVar:
        result = e.GetVarRef(text_of(args, argc, 0).c_str());
        for (int i = 0; i < filled; ++i) extra[i] = e.GetVarRef(text_of(args, argc, i + 1).c_str());
        return 1;
      case kPrint:
        e.DumpVarValue(text_of(args, argc, 0).c_str(), result);
        for (int i = 0; i < filled; ++i)
          e.DumpVarValue(text_of(args, argc, i + 1).c_str(), extra[i]);
        for (int i = filled + 1; i < argc; ++i) e.DumpVar(text_of(args, argc, i).c_str());
        return 1;
      default:
        return 0;
    }
  }

 private:
  // An index past argc gives "", so every method tolerates missing arguments.
  static std::string text_of(const value_ref* args, int argc, int index) {
    return index < argc ? to_text(args[index]) : std::string();
  }

  static void sleep_for(const value_ref* args, int argc) {
    if (argc < 1 || !args[0]) return;
    // The number from to_i8 is cut to 32 bits before it is used as milliseconds.
    const uint32_t ms = static_cast<uint32_t>(args[0]->to_i8());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  // Text, caption and, when given, the style; -1 and no box with fewer than two arguments.
  static int message_box(const value_ref* args, int argc) {
    if (argc < 2) return -1;
    // The style is 0 when there is no third argument or its holder is nil.
    const uint32_t style = argc > 2 && args[2] ? static_cast<uint32_t>(args[2]->to_ui8()) : 0;
    return platform::message_box(text_of(args, argc, 0), text_of(args, argc, 1), style);
  }
};

}  // namespace

CObjRegsister* make_debug_module() {
  return new CObjDebug();
}

}  // namespace os
