/*
 * Exposes native library calls to scripts in two ways. CObjDll loads a library for a single call,
 * finds the named export, and either hands the text arguments to plugin_call or passes two values
 * to native_call with the stdcall or cdecl convention; the library is freed when the call ends.
 * The dll class instead keeps one library loaded from construction or __load__ until __free__ or
 * destruction, and calls its exports by name. stdcall_dll also gives an id to any other member
 * name, so calling that member calls the export of the same name with the convention the object
 * was built with.
 */
#include "system/dll_classes.h"

#include "modules/path_variables.h"
#include "platform/codepage.h"
#include "platform/library.h"
#include "values/builtin_object.h"

namespace os {
namespace {

enum module_method : int32_t { kCall = 1, kWinapi, kCdecl };

// "winapi" and "stdcall" share one id and one convention.
const method_name kModuleMethods[] = {
    {"call", kCall}, {"winapi", kWinapi}, {"stdcall", kWinapi}, {"cdecl", kCdecl}};

enum class_method : int32_t { kLoad = 1, kStdcall, kCdeclCall, kFree, kGetFunc };

const method_name kClassMethods[] = {
    {"__load__", kLoad},   {"stdcall", kStdcall}, {"winapi", kStdcall},
    {"cdecl", kCdeclCall}, {"__free__", kFree},   {"__getfunc__", kGetFunc},
};

// stdcall_dll::InvokeEx treats every id up to this as a class method and every id above it as an
// export.
constexpr int32_t kLastClassMethod = kGetFunc;

// A library of js.dll, loaded for one call and freed after it.
class loaded_library {
 public:
  // js.dll paths have their path variables expanded and use the plain search. dll::load instead
  // converts UTF-8 to ANSI and searches the default directories.
  explicit loaded_library(const std::string& path)
      : library_(
            platform::load_library(expand_path_variables(path), platform::library_search::plain)) {}
  ~loaded_library() { platform::free_library(library_); }
  loaded_library(const loaded_library&) = delete;
  loaded_library& operator=(const loaded_library&) = delete;
  void* find(const std::string& name) const {
    return platform::library_export(library_, name.c_str());
  }

 private:
  void* library_;
};

// A missing argument reads as a default value_ref, so native_call always receives two arguments.
const value_ref& argument(value_ref* args, int argc, int index) {
  static const value_ref kNone;
  return index < argc ? args[index] : kNone;
}

}  // namespace

// ---- js.dll ----

int32_t CObjDll::GetMethodId(const char* name) {
  return find_method_id(kModuleMethods, name);
}

void CObjDll::typed_call(int32_t id, value_ref* args, int argc, value_ref& result) {
  // Both the library path and the export name are needed. With fewer arguments, the result is left
  // untouched.
  if (argc < 2) return;
  loaded_library library(args[0]->to_text());
  void* function = library.find(args[1]->to_text());
  native_call(function, id == kWinapi ? call_convention::standard : call_convention::c,
              argument(args, argc, 2), argument(args, argc, 3), result);
}

// Only winapi/stdcall and cdecl are handled here. "call" and every other id go to the base class.
int CObjDll::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                      int extra_count) {
  if (id == kWinapi || id == kCdecl) {
    typed_call(id, args, argc, result);
    return 1;
  }
  return CObjRegsister::InvokeEx(id, args, argc, result, extra, extra_count);
}

int CObjDll::Invoke(int32_t id, value_ref* args, int argc, value_ref& result) {
  return InvokeEx(id, args, argc, result, nullptr, 0);
}

int CObjDll::InvokeTextEx(int32_t id, const char* const* args, int argc, value_ref& result,
                          value_ref* extra, int extra_count) {
  // "call" is served only through the text path. Arguments after the path and the export name are
  // passed on as text, and the extra count is dropped when there are no extras.
  if (id != kCall) return CObjRegsister::InvokeTextEx(id, args, argc, result, extra, extra_count);
  if (argc < 2 || !args[0] || !args[1]) return 1;
  loaded_library library(args[0]);
  plugin_call(library.find(args[1]), args + 2, argc - 2, result, extra, extra ? extra_count : 0);
  return 1;
}

int CObjDll::InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) {
  return InvokeTextEx(id, args, argc, result, nullptr, 0);
}

// ---- dll ----

dll::dll(value_ref* args, int argc, const char* class_name) {
  mark_builtin(*this, class_name);
  if (argc >= 1) load(args[0]);
}

dll::~dll() {
  unload();
}

// Unloading first means a second load frees the earlier library. The handle is null if this load
// fails.
void dll::load(const value_ref& path) {
  unload();
  // The path is UTF-8 text.
  library_ = platform::load_library(platform::utf8_to_ansi(path->to_text()),
                                    platform::library_search::default_dirs);
}

void dll::unload() {
  platform::free_library(library_);
  library_ = nullptr;
}

int32_t dll::GetMethodId(const char* name) {
  return find_method_id(kClassMethods, name);
}

// The export is looked up on every call. Arguments are counted from the first one after the export
// name.
void dll::call_export(const char* name, call_convention convention, value_ref* args, int argc,
                      value_ref& result) {
  void* function = platform::library_export(library_, name);
  native_call(function, convention, argument(args, argc, 0), argument(args, argc, 1), result);
}

int dll::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref*, int) {
  switch (id) {
    case kLoad:
      if (argc >= 1) load(args[0]);
      // The handle is returned as a number, 0 when no library is loaded. With no argument, this
      // only reports the current handle.
      result = ui8_value(reinterpret_cast<uintptr_t>(library_));
      return 1;
    case kStdcall:
    case kCdeclCall:
      if (argc >= 1)
        call_export(args[0]->to_text().c_str(),
                    id == kStdcall ? call_convention::standard : call_convention::c, args + 1,
                    argc - 1, result);
      return 1;
    case kFree:
      unload();
      return 1;
    case kGetFunc: {
      void* function =
          argc >= 1 ? platform::library_export(library_, args[0]->to_text().c_str()) : nullptr;
      result = ui8_value(reinterpret_cast<uintptr_t>(function));
      return 1;
    }
    default:
      return 0;
  }
}

// ---- stdcall_dll, cdecl_dll ----

stdcall_dll::stdcall_dll(value_ref* args, int argc, const char* class_name,
                         call_convention convention)
    : dll(args, argc, class_name), convention_(convention) {}

int32_t stdcall_dll::GetMethodId(const char* name) {
  const int32_t own = dll::GetMethodId(name);
  // Names the class itself knows, and null or empty names, keep the id that dll gives them.
  if (own != kNoMethod || !name || !*name) return own;
  // try_emplace inserts only a new name. The first unknown name gets last_id_ + 1 and is recorded
  // in exports_, and asking for the same name again returns that id without growing either map.
  auto [at, added] = ids_.try_emplace(name, last_id_ + 1);
  if (added) exports_[++last_id_] = name;
  return at->second;
}

int stdcall_dll::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result,
                          value_ref* extra, int extra_count) {
  // An id above the class methods that no export name was given returns 1 and leaves the result
  // untouched.
  if (id <= kLastClassMethod) return dll::InvokeEx(id, args, argc, result, extra, extra_count);
  const auto name = exports_.find(id);
  if (name != exports_.end()) call_export(name->second.c_str(), convention_, args, argc, result);
  return 1;
}

bool construct_dll(value_ref* args, int argc, value_ref& result) {
  return hand_out(new dll(args, argc), result);
}

bool construct_stdcall_dll(value_ref* args, int argc, value_ref& result) {
  return hand_out(new stdcall_dll(args, argc), result);
}

bool construct_cdecl_dll(value_ref* args, int argc, value_ref& result) {
  return hand_out(new cdecl_dll(args, argc), result);
}

}  // namespace os
