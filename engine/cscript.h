// The script engine: owns modules, variables, the block stack and host modules, and runs
// script text.
//
// The stages a statement passes through. RunText walks a text and asks the lexer for the
// statement that starts where it stands (CutStatement: cut at ';', CR or LF outside string
// literals, trimmed, its keyword read); RunStatement runs it as one statement (its
// temporaries go when it ends, a failure closes the blocks it opened) and dispatches it:
//   - a control statement (statements.cpp) by its keyword: it finds its block's `end`, its
//     dividers or its function's end with the lexer's block scans, opens and closes blocks
//     on the block stack, binds its condition as a local of its block, and moves the
//     engine's position, from where the walk goes on. A body or branch runs in place with
//     RunRange, a function's body with RunBody; `break`, `continue` and `return` pop their
//     way outwards;
//   - an ordinary statement (interpreter.cpp, run by the plan its text gives): a host call
//     (`js.`), an assignment or a call. Its member paths are resolved and its calls made
//     first (calls.cpp), each result bound to a temporary ("__privN", or "module:__privN" for
//     what a script function returns) whose name takes its place in the text; member paths
//     and table constructors are in member_paths.cpp. Then the expression reader
//     (expressions.cpp, or the template templates.cpp read once for the text) evaluates
//     what is left: names, literals and the operators of values/operators.h. A text
//     evaluated as a value (a condition, an argument, a returned value) goes the same way,
//     as "local T=text" would (operands.cpp). Variables, temporaries and the block stack
//     are in variables.cpp.
// Every reader of script characters asks the one character table (values/char_class.h) and
// the lexer's walks (lexer.h).
// A temporary goes when the statement that made it ends; a name bound to its holder keeps
// the value.
//
// What is read once and kept. A text that comes again is not read again: expressions keep
// templates, statements plans, member paths and lists their splits, a text buffer its block
// index and statement cuts, a function its body read once into a tree of statements
// (compiled_body.h), and a few shortcuts skip work whose outcome the walk would not show.
// Each is a row of engine_caches.h, with the slow function it must equal; the environment
// variable SETLET_ENGINE_CACHES=off turns them all off, and the script cases and the script
// fuzzer compare every run both ways.
//
// The rule every path keeps: temporaries take their numbers in the order the walk takes
// them (a text's member paths before its calls, calls from left to right, the values a
// function returns at its `return`), and a path that binds no temporary still takes the
// number the walk would have used (SkipTempName, ReserveTempNumber), so the names a script
// can see are the same whichever path ran.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_caches.h"
#include "engine/module_context.h"
#include "engine/text_index.h"
#include "values/host_module.h"
#include "values/iscript.h"
#include "values/nocase_string.h"
#include "values/varobject.h"

namespace os {

struct compiled_body;
class body_runner;

enum class assign_mode { search = 0, global = 1, local = 2 };

// A name being looked up, read in one walk: whether it can name a variable at all (not empty,
// no digit or quote first, no operator, blank or comma), whether it is qualified (holds a
// ':'), and its case-folded hash. The key views the name read.
struct scanned_name {
  bool variable = false;
  bool qualified = false;
  hashed_name key{std::string_view()};
};
scanned_name ScanName(const char* name);

class CScript final : public IScript {
 public:
  // An engine with its caches on unless SETLET_ENGINE_CACHES=off (engine_caches.h).
  CScript();
  // An engine with its caches on or off, whatever the environment says.
  explicit CScript(bool caches_on);
  ~CScript();
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  // ---- IScript ----
  void GetVersion(value_ref& out) override;
  int SetModuleFactory(module_factory factory) override;
  int RunFile(const char* file_path, const char* module_name) override;
  int RunString(const char* text) override;
  int ExecText(const char* text) override;
  void DumpVarValue(const char* name, value_ref& out) override;
  int DumpVar(const char* name) override;
  void DumpScopes() override;
  int SetVar(const char* name, const value_ref& holder) override;
  int Reset() override;
  value_ref& FindVar(const char* name, int* found) override;
  value_ref& GetVarRef(const char* name) override;
  int GetVar(const char* name, value_ref& out) override;
  int ClearTemps(int ignored) override;
  int SetGlobal(const char* name, const value_ref& holder) override;
  bool HasFunction(const char* name) override;
  int CallFunction(const value_ref& name, value_ref* args, int argc, value_ref& result,
                   value_ref* extra, int extra_count) override;
  int GetCurrentFile(value_ref& out) override;
  int GetCurrentModule(value_ref& out) override;
  int SetAccessors(const value_ref& variable, const value_ref& getter,
                   const value_ref& setter) override;
  void SetTabEscape(int flag) override { tab_escape_ = flag; }
  void SetLineEscapes(int flag) override { line_escape_ = flag; }
  int GetHostPath(value_ref& out) override;
  int InvokeMethod(const value_ref& object, int32_t id, value_ref* args, int argc,
                   value_ref& result, value_ref* extra, int extra_count) override;
  IClassFactory* SetClassFactory(IClassFactory* factory) override;
  IClassFactory* GetClassFactory() override { return class_factory_; }

  // Whether the run was stopped for the amount of work it did (only fuzzing builds count
  // it; false elsewhere).
  bool step_budget_spent() const;

  // ---- variables (shared by the statement, expression and call code) ----
  value_ref& Lookup(const char* name, bool& found);
  // Lookup of a name ScanName has read (a text read once, looked up again and again).
  value_ref& Lookup(const scanned_name& scanned, const char* name, bool& found);
  // The holder of a local of that name, as Lookup finds it first; null when no open block has
  // one (nothing else is tried, and nothing runs).
  value_ref* LookupLocal(const scanned_name& scanned) {
    return scanned.variable ? FindLocal(scanned.key, scanned.qualified) : nullptr;
  }
  bool LookupInto(const char* name, value_ref& out);
  void Assign(const char* name, const value_ref& holder, assign_mode mode);
  // Assign(name, holder, assign_mode::local) for a plain name (no ':', '.' or '['), whose
  // hash is known.
  void AssignLocal(const hashed_name& name, const value_ref& holder);
  // AssignLocal with a new holder of the number `n`.
  void AssignLocalInteger(const hashed_name& name, int64_t n);
  // A fresh temporary name: "__priv" and the next number.
  std::string NewTempName();
  // Binds `value` to a fresh temporary in `mode` and returns its name. The temporary goes
  // when the statement that made it ends, or, with `owner_level`, the statement of that level
  // (a returned value belongs to the statement that called the function).
  std::string BindTemp(const value_ref& value, assign_mode mode, int owner_level = -1);
  // Removes a temporary at once: `locals` is the map it was bound in, null for a global.
  void DropTemp(const std::string& name, const local_map_ref& locals);
  // Statements being run, counted from the outermost (0 outside every statement).
  int statement_level() const { return statement_level_; }
  // Takes the next temporary's number without binding anything: work done without the
  // temporary a generated statement would have made keeps the numbers of later ones.
  void SkipTempName() { ReserveTempNumber(); }
  // Takes the next temporary's number now, to bind it later (BindTempNumbered) only if it is
  // needed after all.
  int32_t ReserveTempNumber() {
    // Wraps around, as it always did, in a run that makes billions of temporaries.
    temp_counter_ = static_cast<int32_t>(static_cast<uint32_t>(temp_counter_) + 1u);
    return temp_counter_;
  }
  std::string BindTempNumbered(int32_t number, const value_ref& value, assign_mode mode);
  // Binds returned values to their temporaries, globals of the function's module owned by
  // the calling statement, and gives their names ("module:__privN", comma-separated).
  std::string BindReturned(const returned_values& returned);

  // Runs `body` (returning 1 or 0) as one statement of its own: the temporaries it makes go
  // when it ends, and a value past the limits or memory running out fails it cleanly, with
  // the blocks it opened closed. Returns 0 when it failed.
  template <class Body>
  int AsStatement(Body body);

  // Runs `text` as a nested text from its start, even when it is the text already running
  // (a function calling itself runs its own body again).
  int RunNested(const char* text);
  // Runs a function's body, remembering what block scans find in it for the next call.
  int RunBody(const function_ref& record);
  // Calls made while a call's arguments are read nest without running a text of their own,
  // so the walk's stack check never sees them: past the stack the walk may use, and half the
  // room it leaves below, the run stops as a whole ("nested too deep"). True when it stopped.
  bool StopIfCallsTooDeep();
  // Runs the part [begin, end) of the running text in place, as a nested text: blocks and
  // branches run where they stand instead of as copies of the text they cut out.
  int RunRange(const char* begin, const char* end);

  // ---- host modules ----
  // Adds modules the engine creates by name before it asks the module factory. The program
  // decides which modules its engines know; the table must outlive the engine.
  void AddModules(const module_entry* entries, size_t count);
  // The module of that name, created on first use; null when nobody knows the name.
  CObjRegsister* FindHostModule(const char* name);

  // ---- module files ----
  // Loads a module file for `import`: resolves the path against the running file and the
  // program folder, runs it once per path. Returns the run's result (1 if already loaded).
  int ImportModuleFile(const char* path, const char* module_name);

  // ---- state the statement, expression and call code work on ----
  ModuleContext& modules() { return module_context_; }
  std::deque<BlockRecord>& blocks() { return blocks_; }
  const char* current_text() const { return current_text_; }
  const char* current_end() const { return current_end_; }
  const char* current_position() const { return current_position_; }
  // What the engine remembers to run faster, and the switch that turns it all off.
  engine_caches& caches() { return caches_; }
  // What block scans found in the running text's buffer; null when nothing is remembered.
  text_index* current_index() const { return current_index_; }
  void set_current_position(const char* position) { current_position_ = position; }
  bool aborted() const { return abort_ != 0; }
  void set_abort() { abort_ = 1; }
  bool tab_escape() const { return tab_escape_ != 0; }
  bool line_escape() const { return line_escape_ != 0; }
  // Opens a block of that kind and gives its record (which stays put while it is open).
  BlockRecord& PushBlock(block_kind kind);
  void PopBlock();

 private:
  friend class body_runner;
  // Runs a body read by CompileBody in place of its text (compiled_body.cpp).
  int RunCompiledBody(const compiled_body& body);
  // Whether a read body whose branches nest `depth` texts may run here: the text walk would
  // meet neither the nesting bound nor the end of the stack's budget on the way.
  bool RoomForCompiledBody(int depth);
  // Stack the runs use down to the address `here`, from the base the outermost run set.
  std::uintptr_t StackUsed(std::uintptr_t here) const;
  // Runs one statement, as CutStatement cut it. Sets `control` when a control statement
  // handled it (it then has moved the current position). Returns 0 when the statement failed.
  int DispatchStatement(const statement_cut& cut, bool& control);
  // DispatchStatement as one statement (AsStatement).
  int RunStatement(const statement_cut& cut, bool& control);
  // The statement that starts at `start` in the running text [.., end_of_text): remembered by
  // the text's index when it keeps cuts, worked out otherwise.
  statement_cut CutHere(const char* start, const char* end_of_text);
  // Closes the blocks a failed statement opened and says why it failed; returns 0.
  int FailStatement(size_t open_blocks, const std::string& why);
  // Runs [text, end_of_text). `index` is what is remembered about the text's buffer when the
  // run pushes a new text: null makes one that lives as long as the run.
  int RunText(const char* text, const char* end_of_text, bool always_push, text_index* index);
  // RunText on a stack of its own, for runs nested deeper than the thread's stack allows.
  int ContinueOnOwnStack(const char* text, const char* end_of_text, bool always_push,
                         text_index* index);
  // Nesting past the bound stops the whole run, as an abort does.
  int StopTooDeep();
  int RunModuleText(const char* file_path, const char* module_name, const char* text,
                    bool outermost);
  void RunGetter(const std::string& getter, const value_ref& holder);
  void RunSetter(const char* name, const std::string& setter, const value_ref& holder);

  // Declared first so that it ends last, after everything else the engine holds is gone.
  engine_thread_mark thread_mark_;
  engine_caches caches_;
  std::map<CStringNoCaseA, module_ref> host_modules_;
  std::vector<module_entry> module_table_;
  module_factory module_factory_ = nullptr;
  const char* current_text_ = nullptr;
  const char* current_end_ = nullptr;
  const char* current_position_ = nullptr;
  text_index* current_index_ = nullptr;
  std::atomic<int32_t> abort_{0};
  std::deque<BlockRecord> blocks_;
  struct saved_text {
    const char* text;
    const char* end;
    const char* position;
    text_index* index;
  };
  std::deque<saved_text> text_stack_;
  int32_t temp_counter_ = 0;  // only the thread running the script numbers temporaries
  // Temporaries that live until their statement ends, oldest first.
  struct temp_record {
    std::string name;
    local_map_ref locals;  // the block map it is bound in; null for a global of `owner`
    module* owner;
    int level;
  };
  std::vector<temp_record> temps_;
  int statement_level_ = 0;
  // Drops the temporaries made since `mark` whose statement has ended.
  void EndStatementTemps(size_t mark);
  void Unbind(const temp_record& temp);
  std::string bind_temp_named(std::string name, const value_ref& value, assign_mode mode,
                              int owner_level);
  // The local of that name in the innermost block that has one; null when none does.
  // `qualified`: the name holds a ':'.
  value_ref* FindLocal(const hashed_name& key, bool qualified);
  // Binds a local of the innermost block, which must exist.
  // The innermost block's locals, made when it has none yet.
  local_map& TopLocals();
  void BindInTopBlock(const hashed_name& key, const value_ref& holder);
  int32_t tab_escape_ = 1;
  int32_t line_escape_ = 1;
  ModuleContext module_context_;
  IClassFactory* class_factory_ = nullptr;
  // Nesting of running texts, bounded so that endless recursion stops the run instead of
  // overflowing the machine stack.
  int nesting_ = 0;
  std::uintptr_t stack_base_ = 0;
  std::uintptr_t stack_budget_ = 0;
  bool on_own_stack_ = false;
#ifdef SETLET_STEP_BUDGET
  uint64_t steps_ = 0;
#endif
};

template <class Body>
int CScript::AsStatement(Body body) {
  struct statement_scope {
    CScript& engine;
    size_t mark;
    explicit statement_scope(CScript& e) : engine(e), mark(e.temps_.size()) {
      ++engine.statement_level_;
    }
    ~statement_scope() {
      if (engine.temps_.size() > mark) engine.EndStatementTemps(mark);
      --engine.statement_level_;
    }
  } scope(*this);
  const size_t open_blocks = blocks_.size();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    set_abort();
    return FailStatement(open_blocks, "out of memory: the script stops");
  } catch (const std::length_error& e) {
    // value_limit_error, or a text the library cannot make at all
    return FailStatement(open_blocks, std::string("statement failed: ") + e.what());
  }
}

}  // namespace os
