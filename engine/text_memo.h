// What the engine works out from a text (a statement's plan, an expression's template, a
// path or list as split), remembered by the text while it lives.
//
// A memo keeps texts of at most kMaxMemoText characters: a longer one is read as it comes, since
// working it out once costs more than reading it, and such texts seldom come again. It starts
// afresh when it holds kMaxMemoEntries texts. A value found must not be used across work that may
// add to the same memo (it may be cleared meanwhile), unless the value is a shared pointer
// held by a copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace os {

constexpr size_t kMaxMemoText = 512;
constexpr size_t kMaxMemoEntries = 4096;

// Whether a memo keeps what is worked out from `text`.
inline bool memo_keeps(std::string_view text) {
  return text.size() <= kMaxMemoText;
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

  // Remembers `value` for `text`, in place of what was remembered for it.
  Value& remember(std::string_view text, Value value) {
    if (values_.size() >= kMaxMemoEntries) {
      values_.clear();
      front_.fill(front_slot{});
    }
    return values_.insert_or_assign(std::string(text), std::move(value)).first->second;
  }

  // The value for `text`, made by make() the first time.
  template <class Make>
  Value& find_or_make(std::string_view text, Make make) {
    if (Value* found = find(text)) return *found;
    return remember(text, make());
  }

 private:
  struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using map = std::unordered_map<std::string, Value, text_hash, std::equal_to<>>;
  // An entry found by the address of the text it was asked with. Entries of the map stay
  // where they are until the map is cleared, which empties these slots too.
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
