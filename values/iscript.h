// The script engine as host code sees it: 26 operations in a fixed slot order.
#pragma once

#include <cstdint>

#include "values/host_module.h"
#include "values/variant.h"

namespace os {

// Constructs built-in classes by name beyond the engine's own list. Reference counted.
class IClassFactory {
 public:
  // AddRef and Release count references to the factory. Its lifetime ends through Release, because
  // the protected destructor forbids deleting it through this interface.
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  virtual bool HasClass(const char* name) = 0;
  // Makes a new instance into `out`; false when it cannot.
  virtual bool CreateInstance(const char* name, value_ref& out) = 0;

 protected:
  ~IClassFactory() = default;
};

// The number at each line is the virtual function's slot position. Host code reaches the engine in
// that order, so inserting, removing or reordering a declaration shifts every later slot.
class IScript {
 public:
  virtual void GetVersion(value_ref& out) = 0;                                // 0
  virtual int SetModuleFactory(module_factory factory) = 0;                   // 1
  virtual int RunFile(const char* file_path, const char* module_name) = 0;    // 2
  virtual int RunString(const char* text) = 0;                                // 3
  virtual int ExecText(const char* text) = 0;                                 // 4
  virtual void DumpVarValue(const char* name, value_ref& out) = 0;            // 5
  virtual int DumpVar(const char* name) = 0;                                  // 6
  virtual void DumpScopes() = 0;                                              // 7
  virtual int SetVar(const char* name, const value_ref& holder) = 0;          // 8
  virtual int Reset() = 0;                                                    // 9
  // FindVar and GetVarRef return a reference to a holder, not a copy of one.
  virtual value_ref& FindVar(const char* name, int* found) = 0;               // 10
  virtual value_ref& GetVarRef(const char* name) = 0;                         // 11
  virtual int GetVar(const char* name, value_ref& out) = 0;                   // 12
  virtual int ClearTemps(int ignored) = 0;                                    // 13
  virtual int SetGlobal(const char* name, const value_ref& holder) = 0;       // 14
  virtual bool HasFunction(const char* name) = 0;                             // 15
  // `extra` and `extra_count` are the result holders for calls that assign to several names, as in
  // variant_method_impl::InvokeEx.
  virtual int CallFunction(const value_ref& name, value_ref* args, int argc,  // 16
                           value_ref& result, value_ref* extra, int extra_count) = 0;
  virtual int GetCurrentFile(value_ref& out) = 0;                               // 17
  virtual int GetCurrentModule(value_ref& out) = 0;                             // 18
  virtual int SetAccessors(const value_ref& variable, const value_ref& getter,  // 19
                           const value_ref& setter) = 0;
  virtual void SetTabEscape(int flag) = 0;                                        // 20
  virtual void SetLineEscapes(int flag) = 0;                                      // 21
  virtual int GetHostPath(value_ref& out) = 0;                                    // 22
  // `id` is a method id of the kind GetMethodId returns; kNoMethod names no method and
  // kAbortMethodId stops the script.
  virtual int InvokeMethod(const value_ref& object, int32_t id, value_ref* args,  // 23
                           int argc, value_ref& result, value_ref* extra, int extra_count) = 0;
  virtual IClassFactory* SetClassFactory(IClassFactory* factory) = 0;  // 24
  virtual IClassFactory* GetClassFactory() = 0;                        // 25

 protected:
  // As with IClassFactory, the destructor is protected and non-virtual, so an engine cannot be
  // destroyed by deleting an IScript pointer.
  ~IScript() = default;
};

}  // namespace os
