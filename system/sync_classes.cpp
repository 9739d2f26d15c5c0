/*
 * Implements the script classes thread, event and mutex over the platform's thread and
 * synchronisation calls. Each object keeps its kernel handle as a ui8 in its own "handle" entry,
 * and every method reads it back through handle_of, treating 0 as no object. A thread runs a
 * script file through the runner given to set_script_file_runner, on a heap-allocated thread_start
 * that the new thread owns and frees. Methods are resolved by name through the tables below and
 * dispatched in InvokeEx, which answers 1 for every id, unknown ones included.
 */
#include "system/sync_classes.h"

#include <string>

#include "platform/process.h"
#include "platform/sync.h"
#include "system/script_thread.h"
#include "values/builtin_object.h"
#include "values/host_module.h"
#include "values/iscript.h"

namespace os {
namespace {

// Set at start-up and read as each script thread begins; the release and acquire orderings make
// the stored runner visible to the new thread.
std::atomic<script_file_runner> g_runner{nullptr};

// kWait jumps to 5, so kill is 6 and valide 7. These numbers are what GetMethodId hands to
// InvokeEx.
enum thread_method : int32_t { kStart = 1, kPause, kResume, kWait = 5, kKill, kThreadValide };
const method_name kThreadMethods[] = {
    {"start", kStart}, {"pause", kPause}, {"resume", kResume},
    {"wait", kWait},   {"kill", kKill},   {"valide", kThreadValide},
};

enum event_method : int32_t {
  kCreate = 1,
  kOpen,
  kEventWait,
  kSignal,
  kNoSignal,
  kValide,
  kIsSignal
};
const method_name kEventMethods[] = {
    {"create", kCreate},     {"open", kOpen},     {"wait", kEventWait},    {"signal", kSignal},
    {"nosignal", kNoSignal}, {"valide", kValide}, {"issignal", kIsSignal},
};

enum mutex_method : int32_t {
  kMutexCreate = 1,
  kMutexOpen,
  kMutexWait,
  kRelease,
  kMutexValide,
  kMutexIsSignal
};
const method_name kMutexMethods[] = {
    {"create", kMutexCreate}, {"open", kMutexOpen},     {"wait", kMutexWait},
    {"release", kRelease},    {"valide", kMutexValide}, {"issignal", kMutexIsSignal},
};

// What a new script thread takes with it.
struct thread_start {
  std::string path;
  uint64_t factory;
  value_ref env;
  // Shared between the new thread, which sets it when the script ends, and the thread object,
  // whose destructor reads it. Shared ownership keeps it alive for whichever side lasts longer.
  std::shared_ptr<std::atomic<bool>> finished;
};

void run_script_thread(void* data) {
  // Ownership is taken at once, so data is freed even when no runner is installed. env is released
  // before finished is set, while the starting thread's tables are still pinned.
  std::unique_ptr<thread_start> start(static_cast<thread_start*>(data));
  if (script_file_runner runner = g_runner.load(std::memory_order_acquire))
    runner(start->path, start->factory, start->env);
  start->env.release();
  start->finished->store(true, std::memory_order_release);
}

uint64_t number_arg(value_ref* args, int argc, int index, uint64_t fallback) {
  // A missing argument takes fallback, and a present one is converted with to_ui8 whatever its
  // type.
  return index < argc ? args[index]->to_ui8() : fallback;
}

const char* name_arg(value_ref* args, int argc, int index) {
  // Null when the argument is missing or is not a string.
  return index < argc && args[index]->is_string() ? args[index]->text_ptr() : nullptr;
}

uintptr_t handle_of(varobject& object) {
  const value_ref& h = own_entry(object, "handle");
  // 0 when the entry is absent or not a ui8. The constructors seed it with i8_value(0), so an
  // object never made or started reads as 0.
  return h && h->is_ui8() ? static_cast<uintptr_t>(h->to_ui8()) : 0;
}

}  // namespace

void set_script_file_runner(script_file_runner runner) {
  g_runner.store(runner, std::memory_order_release);
}

script_file_runner get_script_file_runner() {
  return g_runner.load(std::memory_order_acquire);
}

// ---- thread ----

thread::thread(value_ref* args, int argc) {
  mark_builtin(*this, "thread");
  AddNamed("handle", i8_value(0));
  AddNamed("id", i8_value(0));
  // args[0] is the factory address. args[1] (the calling engine) and args[2] (a variable name) are
  // kept only when all three are given, and start uses them to find the environment.
  if (argc >= 1) factory_ = args[0]->to_ui8();
  if (argc >= 3) {
    AddNamed("$caller", args[1]);
    AddNamed("$selfname", args[2]);
  }
}

thread::~thread() {
  // The pin is taken back on the thread that took it, once the script has ended; a script
  // still running keeps the starting thread's tables for the rest of the process.
  if (pinned_ && pinned_on_ == std::this_thread::get_id() &&
      finished_->load(std::memory_order_acquire))
    engine_ended_on_thread();
}

uintptr_t thread::handle() {
  return handle_of(*this);
}

int32_t thread::GetMethodId(const char* name) {
  const int32_t id = find_method_id(kThreadMethods, name);
  // Names missing from the table fall back to the base lookup, but InvokeEx's default case answers
  // those ids with result untouched.
  return id != kNoMethod ? id : varobject::GetMethodId(name);
}

void thread::start(value_ref* args, int argc) {
  // The script path is args[0], or empty when it is missing or not a string.
  auto* data = new thread_start{argc >= 1 && args[0]->is_string() ? args[0]->text_ptr() : "",
                                factory_, value_ref(), std::make_shared<std::atomic<bool>>(false)};
  const value_ref& caller = own_entry(*this, "$caller");
  const value_ref& self_name = own_entry(*this, "$selfname");
  // $caller holds an IScript address as a number. The value of the variable named by $selfname in
  // that engine becomes $thread_env, and if either entry is zero or empty, env stays nil.
  if (caller && caller->to_ui8() != 0 && self_name && !self_name->is_empty()) {
    auto* engine = reinterpret_cast<IScript*>(static_cast<uintptr_t>(caller->to_ui8()));
    value_ref found;
    if (engine->GetVar(self_name->to_text().c_str(), found) && found) data->env = found;
  }
  // The pin is taken once per object, on the first start. A later start on another thread keeps
  // the first thread's id.
  if (!pinned_) {
    engine_started_on_thread();
    pinned_ = true;
    pinned_on_ = std::this_thread::get_id();
  }
  // Replaced on each start, so the destructor only checks the latest script.
  finished_ = data->finished;
  // args[1] and args[2] go to start_thread as 32-bit numbers, 0 when missing.
  const platform::started_thread started = platform::start_thread(
      &run_script_thread, data, static_cast<uint32_t>(number_arg(args, argc, 1, 0)),
      static_cast<uint32_t>(number_arg(args, argc, 2, 0)));
  // When the thread cannot start, data is freed here and finished is set so the destructor can
  // still unpin. id and handle keep their old values.
  if (!started.handle) {
    delete data;
    finished_->store(true);
    return;
  }
  SetNamed("id", ui8_value(started.id));
  SetNamed("handle", ui8_value(started.handle));
}

int thread::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref*, int) {
  const uintptr_t h = handle();
  switch (id) {
    case kStart:
      start(args, argc);
      // Answers 0 whether or not the thread started; scripts learn the outcome from valide or the
      // handle entry.
      result = ui8_value(0);
      return 1;
    case kPause:
      // Without a handle, pause and resume answer 0 and wait answers kWaitFailed.
      result = ui8_value(h ? platform::suspend_thread(h) : 0);
      return 1;
    case kResume:
      result = ui8_value(h ? platform::resume_thread(h) : 0);
      return 1;
    case kWait:
      result = ui8_value(
          h ? platform::wait_for_object(h, static_cast<uint32_t>(number_arg(args, argc, 0, 0)))
            : platform::kWaitFailed);
      return 1;
    case kKill:
      // kill only answers 0 and does not touch the thread.
      result = i8_value(0);
      return 1;
    case kThreadValide:
      result = ui8_value(h ? 1 : 0);
      return 1;
    default:
      return 1;  // table methods are not offered by this class
  }
}

// ---- event and mutex ----

sync_object_class::sync_object_class(const char* class_name) {
  mark_builtin(*this, class_name);
  AddNamed("handle", i8_value(0));
}

uintptr_t sync_object_class::handle() {
  return handle_of(*this);
}

void sync_object_class::store(uintptr_t h, uint32_t error, value_ref& result, value_ref* extra,
                              int extra_count) {
  // A failed make or open keeps any earlier handle. extra[0] gets the platform's error code
  // whether the call succeeded or not.
  if (h) SetNamed("handle", ui8_value(h));
  result = i8_value(h ? 1 : 0);
  if (extra && extra_count >= 1) extra[0] = ui8_value(error);
}

void sync_object_class::wait(value_ref* args, int argc, value_ref& result) {
  const uintptr_t h = handle();
  // The time-out is args[0] cut to 32 bits, and 0 when missing.
  result = ui8_value(
      h ? platform::wait_for_object(h, static_cast<uint32_t>(number_arg(args, argc, 0, 0)))
        : platform::kWaitFailed);
}

void sync_object_class::is_signalled(value_ref& result) {
  const uintptr_t h = handle();
  // A zero time-out only polls: signalled or abandoned gives 1, while time-out, failure or no
  // handle gives 0.
  const uint32_t rc = h ? platform::wait_for_object(h, 0) : platform::kWaitFailed;
  result = i8_value(rc == platform::kWaitObject0 || rc == platform::kWaitAbandoned ? 1 : 0);
}

int32_t event::GetMethodId(const char* name) {
  const int32_t id = find_method_id(kEventMethods, name);
  return id != kNoMethod ? id : varobject::GetMethodId(name);
}

int event::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                    int extra_count) {
  const uintptr_t h = handle();
  switch (id) {
    case kCreate: {
      // Arg 0 defaults to 1 and arg 1 to 0, both passed as booleans. Arg 2 is the name, or null.
      const platform::sync_object made =
          platform::create_event(number_arg(args, argc, 0, 1) != 0,
                                 number_arg(args, argc, 1, 0) != 0, name_arg(args, argc, 2));
      store(made.handle, made.last_error, result, extra, extra_count);
      return 1;
    }
    case kOpen: {
      // With no arguments, open leaves result untouched and still answers 1.
      if (argc < 1) return 1;
      const platform::sync_object opened = platform::open_event(
          name_arg(args, argc, 0),
          static_cast<uint32_t>(number_arg(args, argc, 1, platform::kEventAllAccess)),
          number_arg(args, argc, 2, 0) != 0);
      store(opened.handle, opened.last_error, result, extra, extra_count);
      return 1;
    }
    case kEventWait:
      wait(args, argc, result);
      return 1;
    case kSignal:
      // signal and nosignal answer 1 or 0 from the platform call, but kWaitFailed when there is no
      // handle, so scripts see three outcomes.
      result = ui8_value(h ? (platform::set_event(h) ? 1 : 0) : platform::kWaitFailed);
      return 1;
    case kNoSignal:
      result = ui8_value(h ? (platform::reset_event(h) ? 1 : 0) : platform::kWaitFailed);
      return 1;
    case kValide:
      result = ui8_value(h ? 1 : 0);
      return 1;
    case kIsSignal:
      is_signalled(result);
      return 1;
    default:
      return 1;
  }
}

int32_t mutex::GetMethodId(const char* name) {
  const int32_t id = find_method_id(kMutexMethods, name);
  return id != kNoMethod ? id : varobject::GetMethodId(name);
}

int mutex::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                    int extra_count) {
  const uintptr_t h = handle();
  switch (id) {
    case kMutexCreate: {
      // Unlike event, the mutex name comes from arg 1; arg 0 defaults to 1.
      const platform::sync_object made =
          platform::create_mutex(number_arg(args, argc, 0, 1) != 0, name_arg(args, argc, 1));
      store(made.handle, made.last_error, result, extra, extra_count);
      return 1;
    }
    case kMutexOpen: {
      if (argc < 1) return 1;
      const platform::sync_object opened = platform::open_mutex(
          name_arg(args, argc, 0),
          static_cast<uint32_t>(number_arg(args, argc, 1, platform::kMutexAllAccess)),
          number_arg(args, argc, 2, 0) != 0);
      store(opened.handle, opened.last_error, result, extra, extra_count);
      return 1;
    }
    case kMutexWait:
      wait(args, argc, result);
      return 1;
    case kRelease:
      // Like signal: 1 or 0 from the release, kWaitFailed with no handle.
      result = ui8_value(h ? (platform::release_mutex(h) ? 1 : 0) : platform::kWaitFailed);
      return 1;
    case kMutexValide:
      result = ui8_value(h ? 1 : 0);
      return 1;
    case kMutexIsSignal:
      is_signalled(result);
      return 1;
    default:
      return 1;
  }
}

bool construct_thread(value_ref* args, int argc, value_ref& result) {
  // The result of hand_out is returned as it is.
  return hand_out(new thread(args, argc), result);
}

bool construct_event(value_ref*, int, value_ref& result) {
  return hand_out(new event(), result);
}

bool construct_mutex(value_ref*, int, value_ref& result) {
  return hand_out(new mutex(), result);
}

}  // namespace os
