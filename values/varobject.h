// The table: an ordered list of (key holder, entry holder) pairs, base of script classes
// and every built-in class.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "values/method_impl.h"

namespace os {

struct table_entry {
  value_ref key;
  value_ref value;
};

class classinfo;
class script_class;

class varobject : public variant_method_impl {
 public:
  varobject();
  varobject(const varobject&) = delete;
  varobject& operator=(const varobject&) = delete;

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;
  virtual ~varobject();
  // The class description this table is, if it is one (whatever its entries say).
  virtual classinfo* class_description() { return nullptr; }
  // The script class instance this table is, if it is one.
  virtual script_class* class_instance() { return nullptr; }

  virtual void AddNamed(const char* name, const value_ref& holder);
  virtual void Append(const value_ref& holder);
  virtual int Add(const value_ref& key, const value_ref& holder);
  virtual int InsertNamed(int position, const char* name, const value_ref& holder);
  virtual int InsertAt(int position, const value_ref& holder);
  virtual int Insert(int position, const value_ref& key, const value_ref& holder);
  virtual int RemoveNamed(const char* name);
  virtual int Remove(const value_ref& key);
  virtual int RemoveAt(int position);
  virtual bool SetNamed(const char* name, const value_ref& holder);
  virtual value_ref& GetAt(int position);
  virtual value_ref& GetNamed(const char* name);
  virtual value_ref& Get(const value_ref& key);
  virtual value_ref& GetNumber(int32_t number);
  virtual value_ref& LookupNamed(const char* name);
  virtual value_ref& Lookup(const value_ref& key);
  virtual value_ref& LookupAt(int position);
  virtual std::pair<value_ref, value_ref> PairAt(int position);
  virtual bool ExistNamed(const char* name);
  virtual bool Exist(const value_ref& key);
  virtual int Size();

  // The entries in order, for code that walks a plain table directly.
  const std::vector<table_entry>& entries() const { return entries_; }

  // Moves every holder this object keeps into `out`, leaving it empty. Objects that keep
  // holders outside their entries add those too.
  virtual void ReleaseHolders(std::vector<value_ref>& out);

 protected:
  int find_named(const char* name) const;
  int find_key(const value_ref& key) const;
  bool valid_position(int position) const {
    return position >= 0 && static_cast<size_t>(position) < entries_.size();
  }

  std::vector<table_entry> entries_;

 private:
  friend void release_engine_tables();
  // Every table made while a script engine runs on a thread is listed, so that tables which
  // refer to themselves can still be freed when the last engine of the thread ends.
  varobject* prev_ = nullptr;
  varobject* next_ = nullptr;
  const void* owner_ = nullptr;  // the thread that listed it; null when not listed
};

// Counts the script engines alive on the calling thread.
void engine_started_on_thread();
// The last engine of the thread has ended: every table made while engines ran on this thread
// is emptied, so reference cycles among them (t.self = t) are freed.
void engine_ended_on_thread();

// Marks the life of one engine on its thread (a member of the engine, destroyed last).
struct engine_thread_mark {
  engine_thread_mark() { engine_started_on_thread(); }
  ~engine_thread_mark() { engine_ended_on_thread(); }
  engine_thread_mark(const engine_thread_mark&) = delete;
  engine_thread_mark& operator=(const engine_thread_mark&) = delete;
};

// A new plain table holding the same key and entry holders as `source`, in order.
varobject* shallow_table_copy(varobject& source);

}  // namespace os
