// Script classes: class descriptions (classinfo) and their instances (script_class).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "values/function_record.h"
#include "values/nocase_string.h"
#include "values/varobject.h"

namespace os {

// What a `__class_type__` entry says an object is.
enum class_type : int64_t {
  kPlainTable = 0,
  kClassInstance = 1,
  kClassDescription = 2,
  kBuiltinInstance = 4,
};

// The `__class_type__` of an object value; kPlainTable for anything else.
int64_t class_type_of(const _variant_* value);

class classinfo : public varobject {
 public:
  classinfo(const std::string& name, varobject* parents, std::string module_name,
            script_shared_ptr<CMethodIdMaker> method_ids);

  int32_t GetMethodId(const char* name) override;
  classinfo* class_description() override { return this; }
  virtual int32_t FindInstanceMethodId(const char* name);
  virtual int32_t OwnMethodId(const char* name);

  void DefineMethod(const char* name, function_ref record);
  function_ref FindInstanceMethodRecord(const char* name);
  function_ref FindMethodRecord(int32_t id);
  const std::string& module_name() const { return module_name_; }
  std::string class_name();

 private:
  // The table of parent classes (__super__), or null.
  varobject* parent_table();
  template <class Enter, class Leave, class Other>
  bool walk_classes(Enter enter, Leave leave, Other other);

  script_shared_ptr<CMethodIdMaker> method_ids_;
  std::string module_name_;
  using method_ids = std::unordered_map<CStringNoCaseA, int32_t, nocase_hash, nocase_equal>;
  method_ids class_functions_;
  method_ids instance_methods_;
  std::map<int32_t, function_ref> method_records_;
};

class script_class : public varobject {
 public:
  // `description` holds the classinfo; `engine_address` goes into `__engine__`.
  script_class(const value_ref& description, uint64_t engine_address);

  int32_t GetMethodId(const char* name) override;
  script_class* class_instance() override { return this; }
  value_ref& LookupNamed(const char* name) override;
  value_ref& Lookup(const value_ref& key) override;
  value_ref& LookupAt(int position) override;
  bool ExistNamed(const char* name) override;
  bool Exist(const value_ref& key) override;
  virtual function_ref FindMethodRecordByName(const char* name);
  virtual function_ref FindMethodRecord(int32_t id);

  classinfo* description() const;
  void ReleaseHolders(std::vector<value_ref>& out) override;

 private:
  value_ref description_;
};

// The classinfo held by a value, if it is a class description.
classinfo* as_classinfo(const _variant_* value);

// A new instance of the class description `description` into `result`.
void make_instance(const value_ref& description, uint64_t engine_address, value_ref& result);

// For a member of `owner` (an instance or description) that is a class description, a new
// instance of it into `result`. False when the member is not a class.
bool create_nested_instance(varobject& owner, const char* member, uint64_t engine_address,
                            value_ref& result);

}  // namespace os
