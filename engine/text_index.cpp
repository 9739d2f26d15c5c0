#include "engine/text_index.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <unordered_map>

namespace os {
namespace {

// Statements a block scan reacts to: those that change the depth and those that divide a body.
bool matters_to_scans(int32_t code) {
  return BlockDepthChange(code) != 0 || code == kThen || code == kElseIf || code == kElse ||
         code == kCase;
}

}  // namespace

void text_index::Build() {
  if (built_) return;
  built_ = true;
  if (static_cast<uint64_t>(end_ - text_) >= std::numeric_limits<uint32_t>::max()) return;
  usable_ = true;
  // Depth before each kept statement, counted from the start of the buffer.
  std::vector<int32_t> depth_before;
  int32_t depth = 0;
  ForEachStatement(text_, end_,
                   [&](const char* start, int32_t code, const char* after, const char* stmt_end) {
                     if (!matters_to_scans(code)) return true;
                     entries_.push_back({static_cast<uint32_t>(start - text_),
                                         static_cast<uint32_t>(after - text_),
                                         static_cast<uint32_t>(stmt_end - text_), code});
                     depth_before.push_back(depth);
                     depth += BlockDepthChange(code);
                     return true;
                   });
  // A scan that starts at entry i with depth 1 stops at the first `end` whose depth before it
  // equals entry i's: found walking backwards, remembering the nearest `end` of each depth.
  level_end_.assign(entries_.size(), -1);
  std::unordered_map<int32_t, int32_t> nearest_end;
  for (size_t k = entries_.size(); k-- > 0;) {
    if (entries_[k].code == kEnd) nearest_end[depth_before[k]] = static_cast<int32_t>(k);
    auto it = nearest_end.find(depth_before[k]);
    if (it != nearest_end.end()) level_end_[k] = it->second;
  }
}

size_t text_index::FirstAtOrAfter(const char* p) const {
  const uint32_t offset = static_cast<uint32_t>(p - text_);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), offset,
                             [](const entry& e, uint32_t value) { return e.start < value; });
  return static_cast<size_t>(it - entries_.begin());
}

std::optional<block_end> text_index::FindBlockEnd(const char* from, const char* range_end) {
  Build();
  if (usable_) {
    const char* body = from;
    while (body < range_end && is_white(*body)) ++body;
    const size_t i = FirstAtOrAfter(body);
    const int32_t j = i < entries_.size() ? level_end_[i] : -1;
    // Found inside the range, keyword and all: the walk would stop at the same `end`. Any other
    // answer (none, or past the range) is left to the walk, which is rare and cheap enough.
    if (j >= 0 && text_ + entries_[j].after <= range_end) {
      const char* keyword = text_ + entries_[j].start;
      return block_end{std::string_view(body, keyword - body), keyword};
    }
  }
  return ::os::FindBlockEnd(from, range_end);
}

statement_cut* text_index::FindCutSlot(uint32_t key, bool insert) {
  assert(key != 0 && !cuts_.empty());
  const size_t mask = cuts_.size() - 1;
  for (size_t i = (key * size_t{0x9E3779B1u}) & mask;; i = (i + 1) & mask) {
    cut_slot& slot = cuts_[i];
    if (slot.key == key) return &slot.cut;
    if (slot.key == 0) {
      if (!insert) return nullptr;
      slot.key = key;
      ++cut_count_;
      return &slot.cut;
    }
  }
}

const statement_cut* text_index::CutAt(const char* start) {
  if (!remember_cuts_ || start < text_ || start > end_) return nullptr;
  if (static_cast<uint64_t>(end_ - text_) >= std::numeric_limits<uint32_t>::max()) return nullptr;
  const uint32_t key = static_cast<uint32_t>(start - text_) + 1;
  if (!cuts_.empty())
    if (const statement_cut* known = FindCutSlot(key, false)) {
#ifndef NDEBUG
      // The buffer never changes while its index lives: a cut found is the cut made now.
      const statement_cut fresh = CutStatement(start, end_);
      assert(fresh.end == known->end && fresh.first == known->first && fresh.last == known->last &&
             fresh.code == known->code && fresh.comment == known->comment &&
             fresh.after == known->after);
#endif
      return known;
    }
  if (cut_count_ >= kMaxCuts) return nullptr;
  if (2 * (cut_count_ + 1) > cuts_.size()) {
    std::vector<cut_slot> old(std::max<size_t>(16, cuts_.size() * 2));
    old.swap(cuts_);
    cut_count_ = 0;
    for (const cut_slot& slot : old)
      if (slot.key != 0) *FindCutSlot(slot.key, true) = slot.cut;
  }
  statement_cut* slot = FindCutSlot(key, true);
  *slot = CutStatement(start, end_);
  return slot;
}

std::optional<block_end> FindBlockEnd(text_index* index, const char* from, const char* end) {
  if (index && index->covers(from, end)) return index->FindBlockEnd(from, end);
  return FindBlockEnd(from, end);
}

}  // namespace os
