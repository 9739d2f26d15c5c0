// What the engine works out from a text (a statement's plan, an expression's template, a
// path or list as split), remembered by the text while the engine lives.
//
// A memo keeps texts of at most kMaxMemoText characters: a longer one is read as it comes, since
// working it out once costs more than reading it, and such texts seldom come again. Nor does it
// keep a text naming a temporary ("__privN"): each is made for one evaluation and never comes
// again. An entry,
// once remembered, is never removed nor replaced, so a value found stays where it is, unchanged,
// and may be used across work that adds to the same memo (a nested run evaluating the same or
// other texts). A memo that holds kMaxMemoEntries texts remembers no more: a text it was not
// given by then is worked out at every use, as a text too long to keep is.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "values/nocase_string.h"

namespace os {

constexpr size_t kMaxMemoText = 512;
constexpr size_t kMaxMemoEntries = 4096;

// Whether a memo keeps what is worked out from `text`.
inline bool memo_keeps(std::string_view text) {
  return text.size() <= kMaxMemoText;
}

// Whether a text names a temporary, which no memo keeps.
inline bool names_temporary(std::string_view text) {
  return contains_nocase(text, "__priv");
}

template <class Value>
class text_memo {
 public:
  Value* find(std::string_view text) {
    // Most texts asked again stand where they stood the last time (in a function body or a
    // module's text): a slot chosen by the text's address answers without hashing the text.
    // The address alone proves nothing (a buffer may be reused), so the text is compared.
    front_slot& front = front_[front_index(text)];
    if (front.entry && front.data == text.data() && front.entry->first.size() == text.size() &&
        std::memcmp(front.entry->first.data(), text.data(), text.size()) == 0)
      return &front.entry->second;
    auto it = values_.find(text);
    if (it == values_.end()) return nullptr;
    front = {text.data(), &*it};
    return &it->second;
  }

  // Remembers `value` for `text` and gives the entry, or the entry already there for it (which
  // stays as it was); nullptr when the memo does not keep the text.
  Value* remember(std::string_view text, Value value) {
    return find_or_make(text, [&] { return std::move(value); });
  }

  // The value for `text`, made by make() the first time; nullptr when the memo does not keep
  // the text (make() is then not called: the caller works the text out itself).
  template <class Make>
  Value* find_or_make(std::string_view text, Make make) {
    if (Value* found = find(text)) return found;
    if (!takes(text)) return nullptr;
    return &values_.emplace(std::string(text), make()).first->second;
  }

  // For values that are themselves shared pointers: a copy of the remembered value, or of a
  // value made now and remembered when there is room.
  template <class Make>
  Value find_or_share(std::string_view text, Make make) {
    if (Value* found = find(text)) return *found;
    Value made = make();
    if (takes(text)) values_.emplace(std::string(text), made);
    return made;
  }

  bool full() const { return values_.size() >= kMaxMemoEntries; }

  // Whether a text not held yet would be remembered (the length rule is the caller's).
  bool takes(std::string_view text) const {
    assert(memo_keeps(text));
    return !full() && !names_temporary(text);
  }

 private:
  struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using map = std::unordered_map<std::string, Value, text_hash, std::equal_to<>>;
  // An entry found by the address of the text it was asked with. Entries of the map stay
  // where they are (a map's nodes do not move when it grows), so a slot never dangles.
  struct front_slot {
    const char* data = nullptr;
    typename map::value_type* entry = nullptr;
  };
  static constexpr unsigned kFrontBits = 6;
  static size_t front_index(std::string_view text) {
    const uint64_t address = reinterpret_cast<std::uintptr_t>(text.data());
    return static_cast<size_t>(((address ^ text.size()) * 0x9E3779B97F4A7C15ull) >>
                               (64 - kFrontBits));
  }
  map values_;
  std::array<front_slot, size_t{1} << kFrontBits> front_{};
};

}  // namespace os
