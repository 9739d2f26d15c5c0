/*
 * Keeps a table as a vector of key and value holder pairs, searched linearly, in insertion order,
 * with no check against duplicate keys; the script methods are dispatched by a number. Tables
 * built while a script engine runs on the calling thread are also linked into one process-wide
 * list under a mutex and tagged with a per-thread token. Calls to engine_started_on_thread and
 * engine_ended_on_thread must pair up. When the thread's engine count drops to zero, every listed
 * table of that thread has its holders moved out and dropped, which breaks reference cycles among
 * them.
 */
#include "values/varobject.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "values/nocase_string.h"
#include "values/table_text.h"
#include "values/varstream.h"

namespace os {
namespace {

// Ids start at 1 and follow the order of the names in GetMethodId, which returns index plus one,
// so "clone" is 2.
enum table_method : int32_t { kSize = 1, kClone, kToJson, kToXml, kExist, kSort, kPair };

// A null name gives a key holding empty text, the same key an empty name gives.
value_ref string_key(const char* name) {
  value_ref key = new_value();
  key->set_raw_text(name ? name : "");
  return key;
}

void set_i8_result(value_ref& result, int64_t n) {
  result.reset(new _variant_());
  result->set_i8(n);
}

}  // namespace

// ---- tables made while engines run ----

namespace {

// Linked through the tables' own prev_ and next_ fields; the head and every link change only under
// lock.
struct table_list {
  std::mutex lock;
  varobject* head = nullptr;
};

table_list& engine_tables() {
  // Never deleted, so tables destroyed late in shutdown can still lock it.
  static table_list* list = new table_list();  // lives until the process ends
  return *list;
}

thread_local int t_engines = 0;
// Counts tables listed on this thread since the last release; destroying a table does not lower
// it, it only decides whether release runs.
thread_local int t_listed_tables = 0;
thread_local char t_thread_token = 0;  // its address tells this thread's tables apart

}  // namespace

varobject::varobject() {
  // Tables made with no engine running stay unlisted with owner_ null, and their destructor then
  // skips the lock; new tables go at the head.
  if (t_engines == 0) return;
  table_list& list = engine_tables();
  std::lock_guard<std::mutex> guard(list.lock);
  next_ = list.head;
  if (next_) next_->prev_ = this;
  list.head = this;
  owner_ = &t_thread_token;
  ++t_listed_tables;
}

varobject::~varobject() {
  if (!owner_) return;
  table_list& list = engine_tables();
  std::lock_guard<std::mutex> guard(list.lock);
  if (prev_)
    prev_->next_ = next_;
  else
    list.head = next_;
  if (next_) next_->prev_ = prev_;
}

void varobject::ReleaseHolders(std::vector<value_ref>& out) {
  for (table_entry& e : entries_) {
    out.push_back(std::move(e.key));
    out.push_back(std::move(e.value));
  }
  entries_.clear();
}

void engine_started_on_thread() {
  ++t_engines;
}

void release_engine_tables() {
  // Holders are moved out under the lock and released after it, when freeing the tables
  // unlinks them from the list.
  std::vector<value_ref> released;
  {
    table_list& list = engine_tables();
    std::lock_guard<std::mutex> guard(list.lock);
    // Tables of other threads are left alone, since each thread's t_thread_token has its own
    // address.
    for (varobject* t = list.head; t; t = t->next_)
      if (t->owner_ == &t_thread_token) t->ReleaseHolders(released);
  }
  released.clear();
}

void engine_ended_on_thread() {
  // Only the end of the last engine on this thread releases, and only if a table was listed; with
  // two nested engines the first end takes the count from 2 to 1 and returns.
  if (--t_engines > 0 || t_listed_tables == 0) return;
  release_engine_tables();
  t_listed_tables = 0;
}

// With duplicate names the first match wins; a null or empty name never matches.
int varobject::find_named(const char* name) const {
  if (!name || !*name) return -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const value_ref& key = entries_[i].key;
    if (key && key->matches_name(name)) return static_cast<int>(i);
  }
  return -1;
}

int varobject::find_key(const value_ref& key) const {
  if (!key) return -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const value_ref& k = entries_[i].key;
    if (k && k->equals(*key)) return static_cast<int>(i);
  }
  return -1;
}

void varobject::AddNamed(const char* name, const value_ref& holder) {
  // With no duplicate check, a second entry under an existing name stays hidden from find_named
  // until the first is removed.
  entries_.push_back({string_key(name), holder});
}

void varobject::Append(const value_ref& holder) {
  entries_.push_back({new_value(), holder});
}

int varobject::Add(const value_ref& key, const value_ref& holder) {
  entries_.push_back({key, holder});
  return static_cast<int>(entries_.size()) - 1;
}

int varobject::InsertNamed(int position, const char* name, const value_ref& holder) {
  return Insert(position, string_key(name), holder);
}

int varobject::InsertAt(int position, const value_ref& holder) {
  return Insert(position, new_value(), holder);
}

int varobject::Insert(int position, const value_ref& key, const value_ref& holder) {
  // A position equal to the size appends; anything outside 0 to size returns -1 and inserts
  // nothing.
  if (position < 0 || static_cast<size_t>(position) > entries_.size()) return -1;
  entries_.insert(entries_.begin() + position, table_entry{key, holder});
  return static_cast<int>(entries_.size()) - 1;
}

int varobject::RemoveNamed(const char* name) {
  int at = find_named(name);
  if (at >= 0) entries_.erase(entries_.begin() + at);
  return at;
}

int varobject::Remove(const value_ref& key) {
  int at = find_key(key);
  if (at >= 0) entries_.erase(entries_.begin() + at);
  return at;
}

int varobject::RemoveAt(int position) {
  if (!valid_position(position)) return -1;
  entries_.erase(entries_.begin() + position);
  return position;
}

bool varobject::SetNamed(const char* name, const value_ref& holder) {
  int at = find_named(name);
  // Only replaces an existing entry; a missing name adds nothing.
  if (at < 0) return false;
  entries_[at].value = holder;
  return true;
}

value_ref& varobject::GetAt(int position) {
  return LookupAt(position);
}
value_ref& varobject::GetNamed(const char* name) {
  return LookupNamed(name);
}
value_ref& varobject::Get(const value_ref& key) {
  return Lookup(key);
}

value_ref& varobject::GetNumber(int32_t number) {
  // The number becomes a temporary integer key matched with equals, so it finds a key equal to
  // that integer, not the entry at that position.
  value_ref key = new_value();
  key->set_i8(number);
  return Lookup(key);
}

value_ref& varobject::LookupNamed(const char* name) {
  int at = find_named(name);
  // A miss returns the shared nil holder reference, not a new holder.
  return at >= 0 ? entries_[at].value : get_nil_ref();
}

value_ref& varobject::Lookup(const value_ref& key) {
  int at = find_key(key);
  return at >= 0 ? entries_[at].value : get_nil_ref();
}

value_ref& varobject::LookupAt(int position) {
  return valid_position(position) ? entries_[position].value : get_nil_ref();
}

std::pair<value_ref, value_ref> varobject::PairAt(int position) {
  if (!valid_position(position)) return {};
  return {entries_[position].key, entries_[position].value};
}

bool varobject::ExistNamed(const char* name) {
  return find_named(name) >= 0;
}

bool varobject::Exist(const value_ref& key) {
  return find_key(key) >= 0;
}

int varobject::Size() {
  return static_cast<int>(entries_.size());
}

// Keys and values are shared holders, so a change made through one shows in both tables.
varobject* shallow_table_copy(varobject& source) {
  auto* copy = new varobject();
  const int n = source.Size();
  for (int i = 0; i < n; ++i) {
    auto [key, value] = source.PairAt(i);
    copy->Add(key, value);
  }
  return copy;
}

// ---- script methods ----

int32_t varobject::GetMethodId(const char* name) {
  if (!name) return kNoMethod;
  static const char* const kNames[] = {"size", "clone", "tojson", "toxml", "exist", "sort", "pair"};
  for (int32_t i = 0; i < 7; ++i)
    if (equals_nocase(name, kNames[i])) return i + 1;
  return kNoMethod;
}

int varobject::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                        int extra_count) {
  // Returns 1 when the id was handled and 0 otherwise, which lets derived classes pass unknown ids
  // here.
  switch (id) {
    case kSize:
      result.reset(new _variant_());
      result->set_ui8(static_cast<uint64_t>(Size()));
      return 1;
    case kClone:
      result.reset(new _variant_());
      result->set_object(deep_table_copy(*this));
      return 1;
    case kToJson:
      result.reset(new _variant_());
      result->set_text(table_to_json(*this).c_str());
      return 1;
    case kToXml: {
      // The root name is the first argument only when it is a string; output is compact unless a
      // second argument converts to 0.
      std::string root = argc >= 1 && args[0] && args[0]->is_string() ? args[0]->text_ptr() : "";
      bool compact = !(argc >= 2 && args[1] && args[1]->to_i8() == 0);
      std::string xml = table_to_xml(*this, root, compact);
      // An empty XML text leaves result as it was.
      if (!xml.empty()) {
        result.reset(new _variant_());
        result->set_text(xml.c_str());
      }
      return 1;
    }
    case kExist:
      set_i8_result(result, argc >= 1 && Exist(args[0]) ? 1 : 0);
      return 1;
    case kSort:
      // Fewer than two arguments sorts nothing and answers 0.
      if (argc < 2) {
        set_i8_result(result, 0);
        return 1;
      }
      sort_table_entries(entries_, args[0]->to_i8() != 0, args[1]);
      set_i8_result(result, 1);
      return 1;
    case kPair:
      // The key goes to result and the entry to the first extra slot; any other argument count
      // leaves result untouched.
      if (argc == 1) {
        auto [key, value] = PairAt(static_cast<int>(args[0]->to_i8()));
        result = key;
        if (extra_count >= 1 && extra) extra[0] = value;
      }
      return 1;
    default:
      return 0;
  }
}

}  // namespace os
