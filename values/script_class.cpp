/*
 * Script classes are tables tagged by __class_type__: a class description lists its parents in a
 * __super__ table and keeps its methods in two name maps plus a record per id, and an instance
 * holds a reference to its description. Every search that crosses parents (method ids, method
 * records) goes through walk_classes, each with its own enter, leave and other callbacks that stop
 * the walk on a positive id or a found record. An instance answers reads from its own entries
 * first and then from its description, so the description must be a class description for those
 * fallbacks to work. DefineMethod decides by the first parameter whether a method belongs to
 * instances or to the class.
 */
#include "values/script_class.h"

#include <unordered_set>
#include <vector>

namespace os {
int64_t class_type_of(const _variant_* value) {
  if (!value || !value->is_object()) return kPlainTable;
  value_ref& type = value->object_ptr()->LookupNamed("__class_type__");
  if (!type || type->is_empty()) return kPlainTable;
  return type->to_i8();
}

classinfo* as_classinfo(const _variant_* value) {
  // The tag is tested first, so class_description() is only asked of a table tagged as a
  // description.
  if (class_type_of(value) != kClassDescription) return nullptr;
  return value->object_ptr()->class_description();
}

// ---- classinfo ----

classinfo::classinfo(const std::string& name, varobject* parents, std::string module_name,
                     script_shared_ptr<CMethodIdMaker> method_ids)
    : method_ids_(std::move(method_ids)), module_name_(std::move(module_name)) {
  AddNamed("__class_type__", i8_value(kClassDescription));
  AddNamed("__classname__", text_value(name.c_str()));
  value_ref super = new_value();
  // Without parents __super__ still gets an empty table, so parent_table() is null only once a
  // script replaces __super__ with a non-table.
  super->set_object(parents ? parents : new varobject());
  AddNamed("__super__", super);
}

std::string classinfo::class_name() {
  return to_text(LookupNamed("__classname__"));
}

varobject* classinfo::parent_table() {
  value_ref& super = LookupNamed("__super__");
  return super && super->is_object() ? super->object_ptr() : nullptr;
}

// Walks a class and its parents depth first, left to right, the order a recursive walk
// takes, but on a stack of its own: a chain of thousands of classes must not overflow the
// machine stack. enter(info) runs when a class description is reached and leave(info) once
// all its parents are done; other(object) runs for a parent that is no class description.
// Each returns true to end the walk, and the walk then returns true. A class reached again
// (a shared ancestor, or a loop a script made by editing __super__) is skipped: it found
// nothing the first time.
template <class Enter, class Leave, class Other>
bool classinfo::walk_classes(Enter enter, Leave leave, Other other) {
  struct frame {
    classinfo* info;
    varobject* parents;
    int next;
  };
  // Most lookups end at the class itself, or it has no parents: no walk to set up.
  if (enter(*this)) return true;
  varobject* own_parents = parent_table();
  if (!own_parents || own_parents->Size() == 0) return leave(*this);
  std::vector<frame> stack;
  std::unordered_set<const varobject*> seen;
  auto reach = [&](classinfo* info) {
    seen.insert(info);
    if (enter(*info)) return true;
    stack.push_back({info, info->parent_table(), 0});
    return false;
  };
  // The start class is marked seen, so a parent list leading back to it stops there instead of
  // looping.
  seen.insert(this);
  stack.push_back({this, own_parents, 0});
  while (!stack.empty()) {
    frame& top = stack.back();
    // A frame with a null parent table, a __super__ that is no table, is left at once.
    if (!top.parents || top.next >= top.parents->Size()) {
      classinfo* done = top.info;
      stack.pop_back();
      if (leave(*done)) return true;
      continue;
    }
    // The index is advanced through `top` before reach() pushes a frame, because push_back can
    // move the vector and leave `top` dangling.
    value_ref parent = top.parents->PairAt(top.next++).second;
    if (!parent || !parent->is_object() || seen.count(parent->object_ptr())) continue;
    if (classinfo* info = as_classinfo(parent.get())) {
      if (reach(info)) return true;
    } else {
      // Plain parent tables are marked too, so a table listed under two classes gets other() only
      // once.
      seen.insert(parent->object_ptr());
      if (other(*parent->object_ptr())) return true;
    }
  }
  return false;
}

namespace {

bool no_stop(varobject&) {
  return false;
}
bool no_stop_info(classinfo&) {
  return false;
}

}  // namespace

int32_t classinfo::GetMethodId(const char* name) {
  if (!name) return kNoMethod;
  int32_t id = kNoMethod;
  // Table methods are tried on leave, so they rank after the classes entered so far but before
  // later parents: with parents A then B, leave(A) runs before enter(B), and a table method's name
  // wins over a method B defines.
  walk_classes(
      [&](classinfo& c) {
        id = c.OwnMethodId(name);
        return id > 0;
      },
      [&](classinfo&) {
        id = varobject::GetMethodId(name);  // the table methods, the same for every class
        return id > 0;
      },
      [&](varobject& other) {
        id = other.GetMethodId(name);
        return id > 0;
      });
  return id > 0 ? id : kNoMethod;
}

int32_t classinfo::FindInstanceMethodId(const char* name) {
  if (!name) return kNoMethod;
  int32_t id = kNoMethod;
  // Enter sees only instance methods; class functions, "super" and table methods are tried on
  // leave, and parents that are plain tables are passed over.
  walk_classes(
      [&](classinfo& c) {
        auto it = c.instance_methods_.find(name);
        if (it != c.instance_methods_.end()) id = it->second;
        return id > 0;
      },
      [&](classinfo& c) {
        if (auto it = c.class_functions_.find(name); it != c.class_functions_.end())
          id = it->second;
        else if (equals_nocase(name, "super"))
          id = 1;
        else
          id = varobject::GetMethodId(name);
        return id > 0;
      },
      no_stop);
  return id > 0 ? id : kNoMethod;
}

int32_t classinfo::OwnMethodId(const char* name) {
  if (!name) return kNoMethod;
  // The order of tests lets a class function shadow an instance method of the same name, and
  // "super", in any case, answers 1 before instance methods are looked at.
  if (auto it = class_functions_.find(name); it != class_functions_.end()) return it->second;
  if (equals_nocase(name, "super")) return 1;
  if (auto it = instance_methods_.find(name); it != instance_methods_.end()) return it->second;
  return kNoMethod;
}

void classinfo::DefineMethod(const char* name, function_ref record) {
  if (!name || !record) return;
  // Each definition takes a fresh id from the maker given to the class; a first parameter named
  // self, in any case, makes it an instance method.
  const int32_t id = method_ids_->next();
  const auto& params = record->parameters();
  if (!params.empty() && equals_nocase(params.front(), "self"))
    instance_methods_[name] = id;
  else
    class_functions_[name] = id;
  // Redefining a name points the map at the new id; the earlier record stays stored under its old
  // id.
  method_records_[id] = std::move(record);
}

function_ref classinfo::FindInstanceMethodRecord(const char* name) {
  if (!name) return nullptr;
  function_ref found;
  walk_classes(
      [&](classinfo& c) {
        auto it = c.instance_methods_.find(name);
        // A class whose name maps to an id without a record does not end the walk; its parents are
        // still searched.
        if (it == c.instance_methods_.end()) return false;
        auto rec = c.method_records_.find(it->second);
        if (rec != c.method_records_.end()) found = rec->second;
        return found != nullptr;
      },
      no_stop_info, no_stop);
  return found;
}

function_ref classinfo::FindMethodRecord(int32_t id) {
  function_ref found;
  walk_classes(
      [&](classinfo& c) {
        auto it = c.method_records_.find(id);
        if (it != c.method_records_.end()) found = it->second;
        return found != nullptr;
      },
      no_stop_info, no_stop);
  return found;
}

// ---- script_class ----

script_class::script_class(const value_ref& description, uint64_t engine_address)
    : description_(description) {
  AddNamed("__class_type__", i8_value(kClassInstance));
  AddNamed("__engine__", ui8_value(engine_address));
}

classinfo* script_class::description() const {
  return as_classinfo(description_.get());
}

void script_class::ReleaseHolders(std::vector<value_ref>& out) {
  varobject::ReleaseHolders(out);
  // Moved out after the base's holders; description() then finds nothing, so method ids and
  // lookups fall back to plain table behaviour.
  out.push_back(std::move(description_));
}

int32_t script_class::GetMethodId(const char* name) {
  if (classinfo* info = description()) return info->FindInstanceMethodId(name);
  return varobject::GetMethodId(name);
}

value_ref& script_class::LookupNamed(const char* name) {
  if (const int at = find_named(name); at >= 0) return entries_[at].value;
  // Unlike Lookup, which hands back a copy in a temporary slot, this returns the reference the
  // description's own LookupNamed gives.
  if (classinfo* info = description()) return info->LookupNamed(name);
  return get_nil_ref();
}

value_ref& script_class::Lookup(const value_ref& key) {
  if (find_key(key) >= 0) return varobject::Lookup(key);
  if (key && key->is_string()) {
    if (classinfo* info = description()) {
      // Only string keys reach the description, and an empty value there counts as absent. The
      // holder is copied into the temporary slot, so the caller never gets a reference into the
      // description's table.
      value_ref& found = info->LookupNamed(key->text_ptr());
      if (found && !found->is_empty()) {
        value_ref shared = found;
        value_ref& temp = get_temp_ref();
        temp = shared;
        return temp;
      }
    }
  }
  return get_nil_ref();
}

value_ref& script_class::LookupAt(int) {
  // An instance gives nothing by position, whatever entries it holds.
  return get_nil_ref();
}

bool script_class::ExistNamed(const char* name) {
  if (varobject::ExistNamed(name)) return true;
  classinfo* info = description();
  return info && info->ExistNamed(name);
}

bool script_class::Exist(const value_ref& key) {
  if (varobject::Exist(key)) return true;
  classinfo* info = description();
  return info && info->Exist(key);
}

function_ref script_class::FindMethodRecordByName(const char* name) {
  classinfo* info = description();
  return info ? info->FindInstanceMethodRecord(name) : nullptr;
}

function_ref script_class::FindMethodRecord(int32_t id) {
  classinfo* info = description();
  return info ? info->FindMethodRecord(id) : nullptr;
}

void make_instance(const value_ref& description, uint64_t engine_address, value_ref& result) {
  // The description is not checked here; a value that is no class description leaves description()
  // null in the new instance.
  result.reset(new _variant_());
  result->set_object(new script_class(description, engine_address));
}

bool create_nested_instance(varobject& owner, const char* member, uint64_t engine_address,
                            value_ref& result) {
  // LookupNamed is virtual, so on an instance owner a member of its description is found too; the
  // copied holder keeps the description alive in the new instance.
  value_ref inner = owner.LookupNamed(member);
  if (!as_classinfo(inner.get())) return false;
  make_instance(inner, engine_address, result);
  return true;
}

}  // namespace os
