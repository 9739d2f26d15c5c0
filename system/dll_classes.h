// Native calls from scripts: the module js.dll (a library loaded for each call) and the
// classes "dll", "stdcall_dll" (also "sysdll") and "cdecl_dll" (a library kept loaded).
#pragma once

#include <map>
#include <string>

#include "system/native_call.h"
#include "values/host_module.h"
#include "values/varobject.h"

namespace os {

class CObjDll : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;
  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override;
  int InvokeTextEx(int32_t id, const char* const* args, int argc, value_ref& result,
                   value_ref* extra, int extra_count) override;
  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override;

 private:
  void typed_call(int32_t id, value_ref* args, int argc, value_ref& result);
};

class dll : public varobject {
 public:
  dll(value_ref* args, int argc, const char* class_name = "dll");
  ~dll() override;

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;

 protected:
  // Calls the named export with (arguments table, return type) from `args`.
  void call_export(const char* name, call_convention convention, value_ref* args, int argc,
                   value_ref& result);

 private:
  void load(const value_ref& path);
  void unload();

  void* library_ = nullptr;
};

// Any method name other than the dll's own calls the export of that name (names compared
// with case), with the object's convention.
class stdcall_dll : public dll {
 public:
  stdcall_dll(value_ref* args, int argc, const char* class_name = "stdcall_dll",
              call_convention convention = call_convention::standard);

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;

 private:
  std::map<int32_t, std::string> exports_;
  std::map<std::string, int32_t> ids_;
  int32_t last_id_ = 30;
  call_convention convention_;
};

class cdecl_dll : public stdcall_dll {
 public:
  cdecl_dll(value_ref* args, int argc) : stdcall_dll(args, argc, "cdecl_dll", call_convention::c) {}
};

bool construct_dll(value_ref* args, int argc, value_ref& result);
bool construct_stdcall_dll(value_ref* args, int argc, value_ref& result);
bool construct_cdecl_dll(value_ref* args, int argc, value_ref& result);

}  // namespace os
