// What block scans found in one text buffer, remembered while the buffer lives.
//
// Block scans (FindBlockEnd, the search of an `if` for its `then`, `elseif` and `else`, of a
// `switch` for its `case` lines) cut statements at ';', CR and LF with no regard to strings,
// so where they cut does not depend on where a scan starts: every scan that starts at a
// statement boundary meets the same statements. The index walks the whole buffer once, on the
// first scan asked of it, and keeps the statements that matter to scans (those that open,
// close or divide a block) with, for each, the first `end` at its own depth after it. A scan
// then takes a binary search and a few jumps instead of a walk over the block: nested blocks
// cost their own size once, not once per level that encloses them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/lexer.h"

namespace os {

class text_index {
 public:
  // `remember_cuts` for a buffer whose statements run again and again (a function body, a
  // module's text): the run asks it for the cut of each statement it starts.
  text_index(const char* text, const char* end, bool remember_cuts = false)
      : text_(text), end_(end), remember_cuts_(remember_cuts) {}
  text_index(const text_index&) = delete;
  text_index& operator=(const text_index&) = delete;

  bool ends_at(const char* end) const { return end == end_; }

  // Whether [begin, end) lies in this buffer.
  bool covers(const char* begin, const char* end) const {
    return begin >= text_ && end <= end_ && begin <= end;
  }

  // As the lexer's FindBlockEnd(from, range_end), for `from` and `range_end` in this buffer.
  std::optional<block_end> FindBlockEnd(const char* from, const char* range_end);

  // The statement that starts at `start` in this buffer, cut as CutStatement(start, buffer
  // end) cuts it: remembered the first time, looked up after. Null when cuts are not
  // remembered here. The pointer holds until the next call.
  const statement_cut* CutAt(const char* start);

  // Visits, in order, the statements of a block's body [begin, end) that stand at the body's
  // own depth and divide it: `then`, `elseif`, `else` and `case`. Nested blocks are skipped
  // whole. visit(statement_start, keyword_code, cursor_after_keyword, statement_end) returns
  // false to stop.
  template <class Visit>
  void ForEachDivider(const char* begin, const char* end, Visit visit);

 private:
  struct entry {
    uint32_t start;  // first character of the statement
    uint32_t after;  // just past its keyword
    uint32_t end;    // its separator, or the end of the buffer
    int32_t code;
  };
  void Build();
  size_t FirstAtOrAfter(const char* p) const;

  const char* text_;
  const char* end_;
  // Cuts by the offset of their start, in an open-addressed table (capacity a power of two,
  // at most half full); past kMaxCuts statements further cuts are worked out every time.
  static constexpr size_t kMaxCuts = 16384;
  struct cut_slot {
    uint32_t key = 0;  // offset + 1; 0 for an empty slot
    statement_cut cut;
  };
  bool remember_cuts_ = false;
  size_t cut_count_ = 0;
  std::vector<cut_slot> cuts_;
  statement_cut* FindCutSlot(uint32_t key, bool insert);
  bool built_ = false;
  bool usable_ = false;  // false for a buffer too long for 32-bit offsets
  std::vector<entry> entries_;
  // For each entry: the index of the first `end` at or after it that stands at the depth the
  // entry stands at, or -1.
  std::vector<int32_t> level_end_;
};

// Block scans over [begin, end): through `index` when it knows the buffer, by walking the
// text otherwise.
std::optional<block_end> FindBlockEnd(text_index* index, const char* from, const char* end);

template <class Visit>
void ForEachDivider(text_index* index, const char* begin, const char* end, Visit visit) {
  if (index && index->covers(begin, end)) {
    index->ForEachDivider(begin, end, visit);
    return;
  }
  int depth = 1;
  ForEachStatement(
      begin, end, [&](const char* start, int32_t code, const char* after, const char* stmt_end) {
        if (depth == 1 && (code == kThen || code == kElseIf || code == kElse || code == kCase) &&
            !visit(start, code, after, stmt_end))
          return false;
        depth += BlockDepthChange(code);
        return true;
      });
}

template <class Visit>
void text_index::ForEachDivider(const char* begin, const char* end, Visit visit) {
  Build();
  if (!usable_) {
    ::os::ForEachDivider(nullptr, begin, end, visit);
    return;
  }
  const uint32_t stop = static_cast<uint32_t>(end - text_);
  size_t i = FirstAtOrAfter(begin);
  while (i < entries_.size() && entries_[i].start < stop) {
    const entry& e = entries_[i];
    if (BlockDepthChange(e.code) > 0) {
      // Skip the nested block: its body starts with the next statement.
      const int32_t close = i + 1 < entries_.size() ? level_end_[i + 1] : -1;
      if (close < 0) return;  // it never closes: nothing after it is at this depth
      i = static_cast<size_t>(close) + 1;
      continue;
    }
    if (e.code == kEnd) return;  // the body's own end: a body never holds it
    if (!visit(text_ + e.start, e.code, text_ + e.after, text_ + e.end)) return;
    ++i;
  }
}

}  // namespace os
