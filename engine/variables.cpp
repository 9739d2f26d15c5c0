// The engine's variables and blocks: temporaries (named, numbered, dropped when their statement
// ends), lookups through the open blocks, the module and the globals, assignments in each
// mode with accessors and class members, and the block stack.
#include <cassert>
#include <cstdint>
#include <string>

#include "engine/cscript.h"
#include "engine/interpreter.h"
#include "values/varobject.h"

namespace os {

// ---- variables ----

namespace {

std::string temp_name(int32_t number) {
  return "__priv" + std::to_string(number);
}

}  // namespace

std::string CScript::NewTempName() {
  return temp_name(ReserveTempNumber());
}

std::string CScript::BindTemp(const value_ref& value, assign_mode mode, int owner_level) {
  return bind_temp_named(NewTempName(), value, mode, owner_level);
}

std::string CScript::BindTempNumbered(int32_t number, const value_ref& value, assign_mode mode) {
  return bind_temp_named(temp_name(number), value, mode, -1);
}

std::string CScript::BindReturned(const returned_values& returned) {
  std::string names;
  // Without a module the values are named in the module called "" (should there be one).
  module* owner = returned.owner ? returned.owner : module_context_.find_module("");
  const std::string& module_name = returned.owner ? returned.owner->name() : std::string();
  for (size_t i = 0; i < returned.values.size(); ++i) {
    temp_record temp{temp_name(returned.numbers[i]), {}, owner, returned.caller_level};
    const std::string qualified = module_name + ":" + temp.name;
    if (owner) module_context_.SetGlobal(qualified.c_str(), returned.values[i]);
    if (!names.empty()) names += ',';
    names += qualified;
    if (owner && temp.level > 0) temps_.push_back(std::move(temp));
  }
  return names;
}

std::string CScript::bind_temp_named(std::string name, const value_ref& value, assign_mode mode,
                                     int owner_level) {
  temp_record temp{std::move(name), {}, nullptr, owner_level < 0 ? statement_level_ : owner_level};
  if (mode == assign_mode::local && !blocks_.empty()) {
    BindInTopBlock(hashed_name(temp.name), value);
    temp.locals = blocks_.back().locals;
  } else {
    temp.owner = module_context_.resolving();
    Assign(temp.name.c_str(), value, assign_mode::global);
  }
  std::string bound = temp.name;
  // Outside every statement (host code calling in) nothing would end them: they stay until
  // the temporaries are cleared, as every temporary once did.
  if (temp.level > 0) temps_.push_back(std::move(temp));
  return bound;
}

void CScript::Unbind(const temp_record& temp) {
  if (temp.locals) {
    temp.locals->erase(temp.name);
  } else {
    ModuleContext::DropTemporary(temp.owner, temp.name);
  }
}

void CScript::DropTemp(const std::string& name, const local_map_ref& locals) {
  temp_record temp{name, locals, locals ? nullptr : module_context_.resolving(), 0};
  Unbind(temp);
}

void CScript::EndStatementTemps(size_t mark) {
  if (mark >= temps_.size()) return;  // none made (or all cleared meanwhile)
  size_t kept = mark;
  for (size_t i = mark; i < temps_.size(); ++i) {
    if (temps_[i].level < statement_level_) {
      if (kept != i) temps_[kept] = std::move(temps_[i]);
      ++kept;
    } else {
      Unbind(temps_[i]);
    }
  }
  temps_.resize(kept);
}

void CScript::RunGetter(const std::string& getter, const value_ref& holder) {
  const std::string temp = NewTempName();
  module_context_.SetGlobal(temp.c_str(), holder);
  const std::string statement = getter + "(" + temp + ")";
  ExecText(statement.c_str());
  module_context_.RemoveGlobal(temp.c_str());
}

void CScript::RunSetter(const char* name, const std::string& setter, const value_ref& holder) {
  value_ref old_value;
  if (!module_context_.GetGlobal(name, old_value) || !old_value) {
    old_value = new_value();
    old_value->set_raw_text("");
  }
  const std::string old_temp = NewTempName();
  const std::string new_temp = NewTempName();
  module_context_.SetGlobal(old_temp.c_str(), old_value);
  module_context_.SetGlobal(new_temp.c_str(), holder);
  const std::string statement = setter + "(" + old_temp + "," + new_temp + ")";
  ExecText(statement.c_str());
  module_context_.RemoveGlobal(old_temp.c_str());
  module_context_.RemoveGlobal(new_temp.c_str());
}

value_ref& CScript::Lookup(const char* name, bool& found) {
  return Lookup(ScanName(name), name, found);
}

value_ref& CScript::Lookup(const scanned_name& scanned, const char* name, bool& found) {
  assert(!scanned.variable || scanned.key.text.data() == name);
  found = false;
  if (!scanned.variable) return get_nil_ref();
  if (value_ref* local = FindLocal(scanned.key, scanned.qualified)) {
    found = true;
    return *local;
  }
  value_ref& holder = module_context_.FindGlobal(name, found);
  if (!found) return get_nil_ref();
  const auto* accessors = module_context_.GetAccessors(name);
  if (accessors && !accessors->first.empty()) RunGetter(accessors->first, holder);
  return holder;
}

bool CScript::LookupInto(const char* name, value_ref& out) {
  if (!name || is_digit(*name)) return false;
  if (value_ref* local = FindLocal(hashed_name(name), std::strchr(name, ':') != nullptr)) {
    out = *local;
    return true;
  }
  value_ref found;
  bool have = module_context_.GetGlobal(name, found);
  if (!have && !std::strchr(name, ':')) {
    for (auto& [module_name, m] : module_context_.modules()) {
      auto it = m->variables().find(name);
      if (it != m->variables().end()) {
        found = it->second;
        have = true;
        break;
      }
    }
  }
  if (!have || !found || found->is_empty()) return false;
  const auto* accessors = module_context_.GetAccessors(name);
  if (accessors && !accessors->first.empty()) RunGetter(accessors->first, found);
  out = found;
  return true;
}

void CScript::AssignLocal(const hashed_name& name, const value_ref& holder) {
  assert(name.text.find_first_of(".[:") == std::string_view::npos && name.text != "_");
  if (blocks_.empty()) {
    Assign(std::string(name.text).c_str(), holder, assign_mode::local);
    return;
  }
  BindInTopBlock(name, holder);
}

void CScript::AssignLocalInteger(const hashed_name& name, int64_t n) {
  if (blocks_.empty()) {
    value_ref holder = new_value();
    holder->set_i8(n);
    AssignLocal(name, holder);
    return;
  }
  TopLocals().bind_integer(name, n);
}

value_ref* CScript::FindLocal(const hashed_name& key, bool qualified) {
  // A qualified name (module:name), such as a returned value's, is a local only when some
  // local was ever given such a name; otherwise the walk through every open block is skipped.
  if (qualified && !caches_.qualified_local_seen) return nullptr;
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    if (!it->locals) continue;
    if (value_ref* local = it->locals->find(key)) return local;  // hashed once for every block
  }
  return nullptr;
}

local_map& CScript::TopLocals() {
  assert(!blocks_.empty());
  BlockRecord& block = blocks_.back();
  if (!block.locals) block.locals.reset(new local_map());
  return *block.locals;
}

void CScript::BindInTopBlock(const hashed_name& key, const value_ref& holder) {
  TopLocals().bind(key, holder);
}

void CScript::Assign(const char* name, const value_ref& holder, assign_mode mode) {
  if (!name) return;
  if (name[0] == '_' && name[1] == '\0') return;
  // One walk: the name's hash and whether it is qualified, up to a member path's first
  // '.' or '[' (a path is assigned as one, and hashed only if it turns out not to be one).
  uint64_t h = kNocaseHashStart;
  bool qualified = false;
  const char* p = name;
  auto walk = [&](bool stop_at_path) {
    for (; *p; ++p) {
      if (stop_at_path && (*p == '.' || *p == '[')) return;
      qualified = qualified || *p == ':';
      h = nocase_hash_step(h, *p);
    }
  };
  walk(true);
  if (*p) {
    if (assign_member_path(*this, name, holder)) return;
    walk(false);
  }
  const hashed_name key(std::string_view(name, p - name), static_cast<size_t>(h));
  if (mode == assign_mode::search) {
    if (value_ref* local = FindLocal(key, qualified)) {
      *local = holder;
      return;
    }
  } else if (mode == assign_mode::local && !blocks_.empty()) {
    BindInTopBlock(key, holder);
    if (qualified) caches_.qualified_local_seen = true;
    return;
  }
  if (const auto* accessors = module_context_.GetAccessors(name)) {
    const std::string setter = accessors->second;  // the setter may change the record
    if (!setter.empty()) RunSetter(name, setter, holder);
  }
  module_context_.SetGlobal(name, holder);
}

// ---- blocks ----

BlockRecord& CScript::PushBlock(block_kind kind) {
  assert(kind != block_kind::none);
  // A `return` anywhere inside a call goes to the end of the call's function.
  const char* return_position = blocks_.empty() ? nullptr : blocks_.back().return_position;
  local_map_ref locals;
  if (!caches_.spare_locals.empty()) {
    locals = std::move(caches_.spare_locals.back());
    caches_.spare_locals.pop_back();
  } else {
    locals.reset(new local_map());
  }
  BlockRecord& block = blocks_.emplace_back();
  block.kind = kind;
  block.return_position = return_position;
  block.locals = std::move(locals);
  return block;
}

void CScript::PopBlock() {
  if (blocks_.empty()) return;
  // A block's own map that nothing else holds is emptied and kept for the next block: most
  // blocks (a call's, an if's) open and close many times in a run.
  local_map_ref locals = std::move(blocks_.back().locals);
  blocks_.pop_back();
  if (locals && locals.unique() && caches_.spare_locals.size() < caches_.spare_limit) {
    locals->clear();
    caches_.spare_locals.push_back(std::move(locals));
  }
}

}  // namespace os
