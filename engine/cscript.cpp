#include "engine/cscript.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/compiled_body.h"
#include "engine/calls.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/statements.h"
#include "engine/text_memo.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stack.h"
#include "platform/text.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

constexpr size_t kMaxPath = 260;

value_ref address_value(const void* address) {
  value_ref v = new_value();
  v->set_ui8(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
  return v;
}

// Characters no variable's name holds: the operators but ')', the blank and the comma (a
// lookup's own rule, narrower than the classes of values/char_class.h).
constexpr std::array<bool, 256> kNotInName = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("+-*/><&|(!=^% ,")) table[c] = true;
  return table;
}();

}  // namespace

scanned_name ScanName(const char* name) {
  scanned_name scanned;
  if (!name || !*name || is_digit(*name) || *name == '"') return scanned;
  uint64_t h = kNocaseHashStart;
  const char* p = name;
  for (; *p; ++p) {
    if (kNotInName[static_cast<unsigned char>(*p)]) return scanned;
    if (*p == ':') scanned.qualified = true;
    h = nocase_hash_step(h, *p);
  }
  scanned.variable = true;
  scanned.key = hashed_name(std::string_view(name, p - name), static_cast<size_t>(h));
  assert(scanned.key.hash == nocase_hash{}(scanned.key.text));
  return scanned;
}

namespace {

// The module a file defines when none is named: its file name without the extension.
std::string module_name_from_path(std::string_view path) {
  return std::string(platform::path_remove_extension(platform::path_find_file_name(path)));
}

// Script files saved by Windows editors may start with a UTF-8 byte-order mark; it is no
// part of the first statement.
void drop_byte_order_mark(std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
}

// `base` cut after its last backslash, followed by `relative`; empty when too long.
std::string beside(const std::string& base, const std::string& relative) {
  size_t cut = base.find_last_of("\\/");  // a file run by its host path has '/' separators
  std::string combined = (cut == std::string::npos ? std::string() : base.substr(0, cut + 1));
  combined += relative;
  return combined.size() <= kMaxPath ? combined : std::string();
}

}  // namespace

// ---- construction ----

CScript::CScript() : CScript(engine_caches::enabled_by_environment()) {}

CScript::CScript(bool caches_on) : caches_(caches_on) {
  // With the caches off every lookup of a global asks for its accessors.
  if (!caches_on) module_context_.CheckAccessorsAlways();
  module_context_.BeginModule("", "$G");
  Assign("__engine__", address_value(static_cast<IScript*>(this)), assign_mode::search);
}

CScript::~CScript() {
  module_context_.EndModule();
  for (auto& [name, holder] : host_modules_) holder.release();
  host_modules_.clear();
  if (class_factory_) class_factory_->Release();
  class_factory_ = nullptr;
}

// ---- IScript operations ----

void CScript::GetVersion(value_ref& out) {
  out.reset(new _variant_());
  out->set_text("1.2");
}

int CScript::SetModuleFactory(module_factory factory) {
  module_factory_ = factory;
  Assign("__callback__", address_value(reinterpret_cast<const void*>(factory)),
         assign_mode::search);
  return 1;
}

int CScript::RunModuleText(const char* file_path, const char* module_name, const char* text,
                           bool outermost) {
  module_context_.BeginModule(file_path, module_name);
  int result;
  if (outermost) {
    // The file's text dies with this call, so the engine must not keep pointing into it.
    const saved_text saved{current_text_, current_end_, current_position_, current_index_};
    result = RunString(text);
    current_text_ = saved.text;
    current_end_ = saved.end;
    current_position_ = saved.position;
    current_index_ = saved.index;
  } else {
    result = ExecText(text);
  }
  module_context_.EndModule();
  return result;
}

int CScript::RunFile(const char* file_path, const char* module_name) {
  if (!file_path) return 0;
  // Reading never creates the file: a missing script runs nothing.
  std::string text;
  if (platform::read_whole_file(file_path, text) != platform::read_status::ok) return 0;
  drop_byte_order_mark(text);
  if (text.empty()) return 0;
  std::string name = (module_name && *module_name) ? module_name : module_name_from_path(file_path);
  return RunModuleText(file_path, name.c_str(), text.c_str(), true);
}

int CScript::ImportModuleFile(const char* path, const char* module_name) {
  if (!path || !*path) return 0;
  std::string chosen;
  if (platform::path_exists(path)) {
    chosen = path;
  } else {
    value_ref file;
    std::string candidate;
    if (GetCurrentFile(file) && file && file->is_string())
      candidate = beside(file->text_ptr(), path);
    if (!candidate.empty() && platform::path_exists(candidate)) {
      chosen = candidate;
    } else {
      value_ref host;
      if (GetHostPath(host) && host && host->is_string()) {
        candidate = beside(host->text_ptr(), path);
        if (!candidate.empty() && platform::path_exists(candidate)) chosen = candidate;
      }
    }
  }
  if (chosen.empty()) return 0;
  if (module_context_.is_loaded_file(chosen.c_str())) return 1;
  std::string text;
  if (platform::read_whole_file(chosen, text) != platform::read_status::ok) return 0;
  drop_byte_order_mark(text);
  if (text.empty()) return 0;
  std::string name = (module_name && *module_name) ? module_name : module_name_from_path(chosen);
  return RunModuleText(chosen.c_str(), name.c_str(), text.c_str(), false);
}

int CScript::RunString(const char* text) {
  if (!text) return 0;
  current_text_ = text;
  current_end_ = text + std::strlen(text);
  current_position_ = text;
  // The text's statements are remembered while it runs: its loops run them again.
  std::optional<text_index> index;
  if (caches_.on()) index.emplace(text, current_end_, true);
  text_index* const saved_index = current_index_;
  current_index_ = index ? &*index : nullptr;
  int result = ExecText(text);
  current_index_ = saved_index;
  ClearTemps(0);
  return result;
}

int CScript::RunStatement(const statement_cut& cut, bool& control) {
  // Temporaries made while the statement runs go when it ends, unless a later statement owns
  // them; by then every name that wants a value has its own holder. A statement that would
  // make a value past the limits fails, and the script goes on; when memory runs out the run
  // ends. Either way the engine stays whole and the debug output so far is kept.
  control = false;
  bool failed = true;
  const int result = AsStatement([&] {
    const int r = DispatchStatement(cut, control);
    failed = false;
    return r;
  });
  if (failed) control = false;
  return result;
}

statement_cut CScript::CutHere(const char* start, const char* end_of_text) {
  if (current_index_ && current_index_->covers(start, end_of_text))
    if (const statement_cut* known = current_index_->CutAt(start))
      // Cut over the whole buffer: it holds for a part that reaches past its separator.
      if (known->end < end_of_text || current_index_->ends_at(end_of_text)) return *known;
  return CutStatement(start, end_of_text);
}

int CScript::FailStatement(size_t open_blocks, const std::string& why) {
  while (blocks_.size() > open_blocks) PopBlock();
  platform::output_debug_string("[script][error]" + why + "\n");
  return 0;
}

int CScript::DispatchStatement(const statement_cut& cut, bool& control) {
  control = false;
  const char* first = cut.first;
  const char* last = cut.last;
  if (first == last) return 1;
  const int32_t code = cut.code;
  if (IsKeywordStatement(code)) {
    bool handled = true;
    int result = run_keyword_statement(*this, code, first, cut.after, cut.end, handled);
    if (handled) {
      control = true;
      return result;
    }
  }
  std::string_view statement(first, last - first);
  if (IsStringLiteral(statement)) return 1;
  return run_ordinary_statement(*this, statement);
}

int CScript::ExecText(const char* text) {
  if (!text) return 0;
  return RunText(text, text + std::strlen(text), false, nullptr);
}

int CScript::RunNested(const char* text) {
  if (!text) return 0;
  return RunText(text, text + std::strlen(text), true, nullptr);
}

// What the engine remembers about a function's body: where its blocks end and its statements
// are cut, and the body read into its statements when it can be.
struct body_memo {
  body_memo(const char* body, const char* end) : index(body, end, true) {}
  text_index index;
  bool read = false;
  std::unique_ptr<compiled_body> compiled;
};

void memo_deleter::operator()(body_memo* memo) const {
  delete memo;
}

bool engine_caches::enabled_by_environment() {
  const char* setting = std::getenv("SETLET_ENGINE_CACHES");
  return !(setting && std::string_view(setting) == "off");
}

body_memo* engine_caches::find_body(const function_ref& record) {
  if (!on_) return nullptr;
  const FunctionRecord* const key = record.get();
  if (key == last_record_) return last_body_;
  auto it = bodies_.find(key);
  if (it == bodies_.end()) {
    if (bodies_.size() >= kMaxMemoEntries) return nullptr;  // full: remembers no more
    body_entry entry{record, std::unique_ptr<body_memo, memo_deleter>(
                                 new body_memo(record->body(), record->body() + record->length()))};
    it = bodies_.emplace(key, std::move(entry)).first;
  }
  // The entry holds the record, so no other record can be at its address meanwhile.
  assert(it->second.record.get() == key);
  last_record_ = key;
  last_body_ = it->second.memo.get();
  return last_body_;
}

int CScript::RunBody(const function_ref& record) {
  const char* body = record->body();
  const char* end = body + record->length();
  body_memo* const known = caches_.body(record);
  if (!known) return RunText(body, end, true, nullptr);
  if (!known->read) {
    known->read = true;
    known->compiled = CompileBody(body, record->end_position(), end, &known->index);
  }
  if (known->compiled && RoomForCompiledBody(known->compiled->list.depth))
    return RunCompiledBody(*known->compiled);
  return RunText(body, end, true, &known->index);
}

int CScript::RunRange(const char* begin, const char* end) {
  if (!begin || end < begin) return 0;
  // A part of the running text: what is known about its buffer holds for the part too.
  text_index* index =
      current_index_ && current_index_->covers(begin, end) ? current_index_ : nullptr;
  return RunText(begin, end, true, index);
}

namespace {

// Nested runs stop here. A script function call nests three runs (the call, the branch that
// holds the return, the returned expression), so this allows some 15,000 nested calls.
constexpr int kMaxNesting = 45000;
// Stack the runs may take on the thread's own stack, at most, and the room they leave below
// it there for host calls; past it they continue on a stack of their own, and past that
// one's budget the script stops.
constexpr std::uintptr_t kThreadStackBudget = 3 * 1024 * 1024;
constexpr std::uintptr_t kThreadStackReserve = 1024 * 1024;
constexpr size_t kOwnStackBytes = size_t{512} * 1024 * 1024;
// Room left below the deepest run for host calls and the library code they use.
constexpr std::uintptr_t kOwnStackReserve = 4 * 1024 * 1024;
// Stack a read body may use between two checks of the budget (RoomForCompiledBody).
constexpr std::uintptr_t kCompiledBodyStackMargin = 64 * 1024;

// The budget on the thread's own stack follows the room the thread really has from here.
std::uintptr_t thread_stack_budget() {
  const size_t room = platform::stack_room_here();
  if (room == 0) return kThreadStackBudget;  // unknown: the usual thread stack is assumed
  return room > kThreadStackReserve ? std::min(kThreadStackBudget, room - kThreadStackReserve) : 0;
}

}  // namespace

std::uintptr_t CScript::StackUsed(std::uintptr_t here) const {
  return stack_base_ > here ? stack_base_ - here : here - stack_base_;
}

bool CScript::RoomForCompiledBody(int depth) {
  // Outside every run the stack's base is not known: the walk finds it.
  if (nesting_ == 0 || nesting_ + depth >= kMaxNesting) return false;
  char marker = 0;
  // A read body calls functions without passing through the walk's own check: the margin
  // covers one body's frames down to the next check.
  return StackUsed(reinterpret_cast<std::uintptr_t>(&marker)) + kCompiledBodyStackMargin <=
         stack_budget_;
}

bool CScript::StopIfCallsTooDeep() {
  if (nesting_ == 0) return false;  // outside every run the stack's base is not known
  char marker = 0;
  const std::uintptr_t used = StackUsed(reinterpret_cast<std::uintptr_t>(&marker));
  const std::uintptr_t reserve = on_own_stack_ ? kOwnStackReserve : kThreadStackReserve;
  if (used <= stack_budget_ + reserve / 2) return false;
  StopTooDeep();
  return true;
}

bool CScript::step_budget_spent() const {
#ifdef SETLET_STEP_BUDGET
  return steps_ > SETLET_STEP_BUDGET;
#else
  return false;
#endif
}

int CScript::StopTooDeep() {
  if (!aborted())
    platform::output_debug_string("[script][error]scripts nested too deep: the script stops\n");
  set_abort();
  return 0;
}

int CScript::ContinueOnOwnStack(const char* text, const char* end_of_text, bool always_push,
                                text_index* index) {
  struct continuation {
    CScript* engine;
    const char* text;
    const char* end;
    bool push;
    text_index* index;
    int result = 0;
    std::exception_ptr failure;
  } c{this, text, end_of_text, always_push, index, 0, nullptr};
  const std::uintptr_t saved_base = stack_base_, saved_budget = stack_budget_;
  auto work = [](void* context) {
    auto* k = static_cast<continuation*>(context);
    char marker = 0;
    k->engine->stack_base_ = reinterpret_cast<std::uintptr_t>(&marker);
    k->engine->stack_budget_ = kOwnStackBytes - kOwnStackReserve;
    try {
      k->result = k->engine->RunText(k->text, k->end, k->push, k->index);
    } catch (...) {
      k->failure = std::current_exception();  // rethrown on the thread's own stack
    }
  };
  on_own_stack_ = true;
  const bool ran = platform::run_on_new_stack(kOwnStackBytes, work, &c);
  on_own_stack_ = false;
  stack_base_ = saved_base;
  stack_budget_ = saved_budget;
  if (!ran) return StopTooDeep();
  if (c.failure) std::rethrow_exception(c.failure);
  return c.result;
}

int CScript::RunText(const char* text, const char* end_of_text, bool always_push,
                     text_index* index) {
  assert(text && end_of_text >= text);
  char marker = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&marker);
  if (nesting_ == 0) {
    stack_base_ = here;
    stack_budget_ = thread_stack_budget();
  }
  const std::uintptr_t used = StackUsed(here);
  if (nesting_ >= kMaxNesting) return StopTooDeep();
  if (used > stack_budget_) {
    if (on_own_stack_) return StopTooDeep();
    return ContinueOnOwnStack(text, end_of_text, always_push, index);
  }
#ifdef SETLET_STEP_BUDGET
  // Fuzzing builds stop every script after a fixed amount of work, endless loops included.
  if (++steps_ > SETLET_STEP_BUDGET) set_abort();
#endif
  ++nesting_;
  struct nesting_guard {
    int& depth;
    ~nesting_guard() { --depth; }
  } guard{nesting_};
  const bool pushed = always_push || text != current_text_ || end_of_text != current_end_;
  // A text of its own (generated, or handed in by host code) gets an index for as long as it
  // runs; it costs nothing until a block scan asks it.
  std::optional<text_index> own_index;
  if (pushed) {
    text_stack_.push_back({current_text_, current_end_, current_position_, current_index_});
    current_text_ = text;
    current_end_ = end_of_text;
    current_position_ = text;
    if (!index && caches_.on()) index = &own_index.emplace(text, end_of_text);
    current_index_ = index;
  }
  const char* scan = current_position_;
  const char* start = nullptr;
  statement_cut final_cut{};  // the last statement, when it has no separator after it
  bool left_text = false;
  int result = 1;

  auto position_outside = [&] {
    return current_position_ < text || current_position_ > end_of_text;
  };

  for (;;) {
    // Each turn starts a statement at the current position (scan == start) and jumps to its
    // separator; a control statement may have moved the position anywhere.
    while (!aborted() && scan < end_of_text) {
      if (position_outside()) {
        left_text = true;
        goto finish;
      }
      if (current_position_ != start) {
        start = scan = current_position_;
        if (scan >= end_of_text) break;
      }
      const statement_cut cut = CutHere(start, end_of_text);
      scan = cut.end;
      if (scan >= end_of_text) {
        final_cut = cut;
        break;
      }
      if (!cut.comment && cut.first != cut.last) {
        bool control = false;
        const char* before = current_position_;
#ifdef SETLET_STEP_BUDGET
        if (++steps_ > SETLET_STEP_BUDGET) set_abort();
#endif
        int ok = RunStatement(cut, control);
        if (control && current_position_ != before) {
          if (!ok) result = 0;  // a failed control statement still moved on
          continue;
        }
        if (!ok) {
          result = 0;
          goto finish;
        }
      }
      start = current_position_ = scan + 1;
      ++scan;
    }
    // The last statement had no separator after it.
    if (!aborted() && !position_outside() && start && start < end_of_text && !final_cut.comment) {
      assert(final_cut.end == end_of_text && final_cut.first >= start);
      if (final_cut.first == final_cut.last) {
        result = 1;  // a blank statement succeeds, as any statement that runs does
        break;
      }
      bool control = false;
      const char* before = current_position_;
      result = RunStatement(final_cut, control);
      // A jump out of the text (a `return`, a `break`) stands, as it does for any other
      // statement: the text is left where the jump went.
      if (position_outside()) {
        left_text = true;
        break;
      }
      if (control && current_position_ != before && current_position_ < end_of_text) {
        scan = current_position_;
        continue;  // a jump backwards from the final statement keeps the run going
      }
    }
    break;
  }

finish:
  if (pushed) {
    const saved_text saved = text_stack_.back();
    text_stack_.pop_back();
    current_text_ = saved.text;
    current_end_ = saved.end;
    current_index_ = saved.index;
    if (!left_text) current_position_ = saved.position;
  }
  return aborted() ? 0 : result;
}

void CScript::DumpVarValue(const char* name, value_ref& out) {
  if (!name) return;
  bool found = false;
  value_ref& holder = Lookup(name, found);
  out = holder;
  std::string text = "[script][dump var]";
  text += name;
  if (!out || out->is_empty())
    text += ":nil";
  else
    text += ":" + out->to_text();
  text += " (exist:" + std::to_string(found ? 1 : 0) + ")\n";
  platform::output_debug_string(text);
}

int CScript::DumpVar(const char* name) {
  value_ref holder;
  DumpVarValue(name, holder);
  return holder ? 1 : 0;
}

void CScript::DumpScopes() {
  module_context_.DumpGlobals();
  std::string text;
  if (!blocks_.empty()) {
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
      if (!it->locals) continue;
      for (auto& [name, holder] : sorted_by_name(it->locals->entries())) {
        if (!holder) continue;
        text += "[script][local][" + std::string(name) + ":" + holder->to_text() + "]\t";
      }
    }
    text += "\n";
  }
  platform::output_debug_string(text);
}

int CScript::SetVar(const char* name, const value_ref& holder) {
  Assign(name, holder, assign_mode::search);
  return 1;
}

int CScript::Reset() {
  abort_ = 0;
  module_context_.ClearAllVariables();
  return 1;
}

value_ref& CScript::FindVar(const char* name, int* found) {
  bool was_found = false;
  value_ref& holder = Lookup(name, was_found);
  if (found) *found = was_found ? 1 : 0;
  return holder;
}

value_ref& CScript::GetVarRef(const char* name) {
  return FindVar(name, nullptr);
}

int CScript::GetVar(const char* name, value_ref& out) {
  return LookupInto(name, out) ? 1 : 0;
}

int CScript::ClearTemps(int) {
  temps_.clear();
  clear_pool();
  module_context_.RemoveVariablesContaining("__priv");
  for (BlockRecord& block : blocks_) {
    if (!block.locals) continue;
    block.locals->erase_if([](std::string_view name) { return contains_nocase(name, "__priv"); });
  }
  return 1;
}

int CScript::SetGlobal(const char* name, const value_ref& holder) {
  Assign(name, holder, assign_mode::global);
  return 1;
}

bool CScript::HasFunction(const char* name) {
  if (!name || !*name) return false;
  return module_context_.FindFunction(name).first != nullptr;
}

int CScript::CallFunction(const value_ref& name, value_ref* args, int argc, value_ref& result,
                          value_ref* extra, int extra_count) {
  if (!name || !name->is_string()) return 0;
  return call_script_function(*this, name->text_ptr(), args, argc, result, extra, extra_count);
}

int CScript::GetCurrentFile(value_ref& out) {
  return module_context_.GetGlobal("__FILE__", out) ? 1 : 0;
}

int CScript::GetCurrentModule(value_ref& out) {
  return module_context_.GetGlobal("__MODULE__", out) ? 1 : 0;
}

int CScript::SetAccessors(const value_ref& variable, const value_ref& getter,
                          const value_ref& setter) {
  if (!variable || (!getter && !setter)) return 0;
  auto text_of = [](const value_ref& v) -> std::string {
    return v && v->is_string() ? v->text_ptr() : "";
  };
  std::string name = variable->to_text();
  std::string get = text_of(getter), set = text_of(setter);
  module_context_.SetAccessors(name.c_str(), get.c_str(), set.c_str());
  return 1;
}

int CScript::GetHostPath(value_ref& out) {
  std::string path = platform::module_file_name();
  if (path.empty() || path.size() > kMaxPath) return 0;
  out.reset(new _variant_());
  out->set_text(path.c_str());
  return 1;
}

int CScript::InvokeMethod(const value_ref& object, int32_t id, value_ref* args, int argc,
                          value_ref& result, value_ref* extra, int extra_count) {
  if (!object) return 0;
  if (object->is_object()) {
    bool handled = false;
    int r = invoke_script_class_method(*this, object, id, args, argc, result, extra, extra_count,
                                       handled);
    if (handled) return r;
    return object->object_ptr()->InvokeEx(id, args, argc, result, extra, extra_count);
  }
  if (object->is_stream())
    return object->stream_ptr()->InvokeEx(id, args, argc, result, extra, extra_count);
  return 0;
}

IClassFactory* CScript::SetClassFactory(IClassFactory* factory) {
  if (factory) factory->AddRef();
  IClassFactory* previous = class_factory_;
  if (previous) previous->Release();
  class_factory_ = factory;
  return previous;
}

// ---- host modules ----

void CScript::AddModules(const module_entry* entries, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (entries[i].name && entries[i].create) module_table_.push_back(entries[i]);
}

CObjRegsister* CScript::FindHostModule(const char* name) {
  if (!name || !*name) return nullptr;
  auto it = host_modules_.find(name);
  if (it != host_modules_.end()) return it->second.get();
  CObjRegsister* created = nullptr;
  for (const module_entry& entry : module_table_) {
    if (equals_nocase(name, entry.name)) {
      created = entry.create();
      break;
    }
  }
  if (!created && module_factory_) {
    CObjRegsister* out = nullptr;
    if (module_factory_(name, &out) && out) created = out;
  }
  if (!created) return nullptr;
  module_ref holder(created);
  created->Init();
  created->set_engine(this);
  host_modules_.emplace(name, holder);
  return created;
}

}  // namespace os
