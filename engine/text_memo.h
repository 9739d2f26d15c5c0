// What the engine works out from a text (a statement's plan, an expression's template, a
// path or list as split), remembered by the text while it lives.
//
// A memo keeps texts of at most kMaxMemoText characters: a longer one is read as it comes, since
// working it out once costs more than reading it, and such texts seldom come again. It starts
// afresh when it holds kMaxMemoEntries texts. A value found must not be used across work that may
// add to the same memo (it may be cleared meanwhile), unless the value is a shared pointer
// held by a copy.
#pragma once

#include <cstddef>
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
    auto it = values_.find(text);
    return it == values_.end() ? nullptr : &it->second;
  }

  // Remembers `value` for `text`, in place of what was remembered for it.
  Value& remember(std::string_view text, Value value) {
    if (values_.size() >= kMaxMemoEntries) values_.clear();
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
  std::unordered_map<std::string, Value, text_hash, std::equal_to<>> values_;
};

}  // namespace os
