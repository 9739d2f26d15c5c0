// Reading this process's own memory at an address it was handed (such as a pointer a native
// call returned) without faulting when the address cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Pieces of this size, aligned to it, never straddle a page boundary of either system.
inline constexpr size_t kMemoryPiece = 4096;

// Copies up to `size` bytes at `address` of this process into `out`, page by page, and stops
// at the first page that cannot be read. Returns the number of bytes copied.
size_t read_own_memory(uintptr_t address, void* out, size_t size);

// The bytes of the text of `unit`-byte characters (1 or 2) at `address`, up to its zero
// character (not included) or `limit` characters, whichever comes first; a negative limit
// reads to the zero character. Memory is read piece by piece and never past the piece that
// holds the end. Nothing when memory that cannot be read comes before the end.
std::optional<std::string> read_own_text(uintptr_t address, int64_t limit, size_t unit);

}  // namespace platform
