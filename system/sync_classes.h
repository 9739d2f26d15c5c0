// The built-in classes "thread" (a script file run on a thread of its own, in an engine of
// its own), "event" and "mutex" (the kernel's synchronisation objects, named or not).
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "values/varobject.h"

namespace os {

class thread : public varobject {
 public:
  thread(value_ref* args, int argc);
  ~thread() override;

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;

 private:
  void start(value_ref* args, int argc);
  uintptr_t handle();

  uint64_t factory_ = 0;
  // While a started script runs, the tables of the starting thread stay out of the engines'
  // end-of-thread release, since the script may hold some of them ("$thread_env").
  std::thread::id pinned_on_;
  bool pinned_ = false;
  std::shared_ptr<std::atomic<bool>> finished_;
};

// Event and mutex share their handle bookkeeping.
class sync_object_class : public varobject {
 protected:
  explicit sync_object_class(const char* class_name);
  // The "handle" entry when it is a ui8 other than 0, else 0.
  uintptr_t handle();
  // Stores a made or opened handle; the extra holder, when given, gets the error.
  void store(uintptr_t handle, uint32_t error, value_ref& result, value_ref* extra,
             int extra_count);
  void wait(value_ref* args, int argc, value_ref& result);
  void is_signalled(value_ref& result);
};

class event : public sync_object_class {
 public:
  event() : sync_object_class("event") {}
  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;
};

class mutex : public sync_object_class {
 public:
  mutex() : sync_object_class("mutex") {}
  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;
};

bool construct_thread(value_ref* args, int argc, value_ref& result);
bool construct_event(value_ref* args, int argc, value_ref& result);
bool construct_mutex(value_ref* args, int argc, value_ref& result);

}  // namespace os
