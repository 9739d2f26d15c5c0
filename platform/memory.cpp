/*
 * Reads zero-terminated text from this process's own memory through read_own_memory, one aligned
 * piece at a time, so that it stops at the terminator, the limit, or the first unreadable piece.
 */
#include "platform/memory.h"

#include <algorithm>

namespace platform {

std::optional<std::string> read_own_text(uintptr_t address, int64_t limit, size_t unit) {
  static constexpr char kZero[2] = {};
  if (unit == 0 || unit > sizeof kZero) return std::nullopt;
  // A negative limit, or one whose byte count would overflow, leaves only the zero character to
  // end the read.
  const size_t wanted = limit < 0 || static_cast<uint64_t>(limit) > SIZE_MAX / unit
                            ? SIZE_MAX
                            : static_cast<size_t>(limit) * unit;
  std::string bytes;
  size_t scanned = 0;  // bytes already searched for the zero character
  while (bytes.size() < wanted) {
    const uintptr_t at = address + bytes.size();
    // Each piece ends at the next 4096-byte boundary: from 0x1FFE the first piece is 2 bytes.
    const size_t piece = std::min(wanted - bytes.size(), kMemoryPiece - at % kMemoryPiece);
    const size_t before = bytes.size();
    bytes.resize(before + piece);
    const size_t copied = read_own_memory(at, bytes.data() + before, piece);
    bytes.resize(before + copied);
    // `scanned` stays a multiple of `unit`, so a two-byte zero split across pieces is checked once
    // both bytes are in.
    for (; scanned + unit <= bytes.size(); scanned += unit)
      if (bytes.compare(scanned, unit, kZero, unit) == 0) return bytes.substr(0, scanned);
    if (copied < piece) return std::nullopt;
  }
  return bytes;
}

}  // namespace platform
