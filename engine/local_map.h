// The locals of one open block.
//
// A block holds few locals (a call its parameters, an `if` its condition) and opens and closes
// many times, so the first few sit in the map itself and only further ones go to a hashed map.
// Names compare without regard to case, as every variable's do. An entry stays where it is
// for as long as its local lives (statement handlers keep the holder of their condition while
// the block runs); a cleared entry keeps its name's storage for the next local bound.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "values/nocase_string.h"
#include "values/variant.h"

namespace os {

class local_map {
 public:
  local_map() = default;
  local_map(const local_map&) = delete;
  local_map& operator=(const local_map&) = delete;

  // The holder of the local of that name; null when there is none.
  value_ref* find(const hashed_name& key) {
    if (entry* e = find_inline(key)) return &e->value;
    if (more_) {
      auto it = more_->find(key);
      if (it != more_->end()) return &it->second;
    }
    return nullptr;
  }
  value_ref* find(std::string_view name) { return find(hashed_name(name)); }

  // Binds the local of that name to `holder`, replacing what it held.
  void bind(const hashed_name& key, const value_ref& holder) {
    if (value_ref* slot = find(key)) {
      *slot = holder;
      return;
    }
    if (entry* e = free_entry()) return fill(*e, key, holder);
    bind_more(key, holder);
  }

  // bind() with a new holder of the number `n`. A cleared entry may still hold a number
  // nothing else holds (see clear()): that holder is used again as the new one.
  void bind_integer(const hashed_name& key, int64_t n) {
    if (value_ref* slot = find(key)) {
      *slot = integer_value(n);
      return;
    }
    entry* free = free_entry();
    if (!free) return bind_more(key, integer_value(n));
    if (free->value)
      free->value->set_i8(n);
    else
      free->value = integer_value(n);
    name_entry(*free, key);
    free->used = true;
  }

  // Removes the local of that name, if there is one.
  void erase(std::string_view name) {
    const hashed_name key(name);
    if (entry* e = find_inline(key)) return release(*e);
    if (!more_) return;
    if (auto it = more_->find(key); it != more_->end()) more_->erase(it);
  }

  // Removes the locals whose names `drop` accepts.
  template <class Drop>
  void erase_if(Drop drop) {
    for (size_t i = 0; i < inline_count_; ++i)
      if (inline_[i].used && drop(std::string_view(inline_[i].name))) release(inline_[i]);
    if (!more_) return;
    for (auto it = more_->begin(); it != more_->end();)
      it = drop(std::string_view(it->first)) ? more_->erase(it) : std::next(it);
  }

  // Removes every local; the entries' storage stays for the next ones. A holder of a plain
  // number that nothing else holds stays too, for bind_integer: no one can see it any more,
  // and it owns nothing that would have to go now.
  void clear() {
    for (size_t i = 0; i < inline_count_; ++i) {
      entry& e = inline_[i];
      e.used = false;
      if (e.value && !(e.value->is_i8() && e.value.unique())) e.value.release();
    }
    if (more_) more_->clear();
  }

  size_t size() const {
    size_t n = more_ ? more_->size() : 0;
    for (size_t i = 0; i < inline_count_; ++i) n += inline_[i].used ? 1 : 0;
    return n;
  }
  bool empty() const { return size() == 0; }

  // The locals, names with their holders, in no particular order.
  std::vector<std::pair<std::string_view, value_ref>> entries() const {
    std::vector<std::pair<std::string_view, value_ref>> out;
    for (size_t i = 0; i < inline_count_; ++i)
      if (inline_[i].used) out.emplace_back(inline_[i].name, inline_[i].value);
    if (more_)
      for (const auto& [name, holder] : *more_) out.emplace_back(name, holder);
    return out;
  }

 private:
  struct entry {
    std::string name;
    size_t hash = 0;
    value_ref value;
    bool used = false;
  };
  using more_map = std::unordered_map<CStringNoCaseA, value_ref, nocase_hash, nocase_equal>;
  static value_ref integer_value(int64_t n) {
    value_ref v = new_value();
    v->set_i8(n);
    return v;
  }
  static constexpr size_t kInline = 4;

  entry* find_inline(const hashed_name& key) {
    for (size_t i = 0; i < inline_count_; ++i) {
      entry& e = inline_[i];
      if (e.used && e.hash == key.hash && nocase_equal{}(e.name, key.text)) return &e;
    }
    return nullptr;
  }
  // A local past the entries in place, in the hashed map.
  void bind_more(const hashed_name& key, const value_ref& holder) {
    if (!more_) more_ = std::make_unique<more_map>();
    more_->emplace(key.text, holder);
  }
  // An entry in place that holds no local, if there is one left.
  entry* free_entry() {
    for (size_t i = 0; i < inline_count_; ++i)
      if (!inline_[i].used) return &inline_[i];
    return inline_count_ < kInline ? &inline_[inline_count_++] : nullptr;
  }
  // The entry stays, with its name's storage, for a local bound later.
  static void release(entry& e) {
    e.used = false;
    e.value.release();
  }
  static void fill(entry& e, const hashed_name& key, const value_ref& holder) {
    name_entry(e, key);
    e.value = holder;
    e.used = true;
  }
  // A block opened again mostly binds the names its entries had before.
  static void name_entry(entry& e, const hashed_name& key) {
    if (e.hash == key.hash && std::string_view(e.name) == key.text) return;
    e.name.assign(key.text);
    e.hash = key.hash;
  }

  entry inline_[kInline];
  size_t inline_count_ = 0;  // entries in use, or cleared since: [0, inline_count_)
  std::unique_ptr<more_map> more_;
};

}  // namespace os
