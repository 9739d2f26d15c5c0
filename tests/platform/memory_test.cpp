// Reading the program's own memory at a given address where part of it cannot be read: the
// read stops there instead of faulting.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include "modules/string.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using platform::read_own_memory;
using platform::read_own_text;

// Two readable pages followed by one that cannot be read.
class GuardedMemory {
 public:
  GuardedMemory() {
#ifdef _WIN32
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(
        VirtualAlloc(nullptr, 3 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (base_ && !VirtualProtect(base_ + 2 * page_, page_, PAGE_NOACCESS, &previous)) release();
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    if (base_ && mprotect(base_ + 2 * page_, page_, PROT_NONE) != 0) release();
#endif
  }
  ~GuardedMemory() {
    release();
  }
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  bool ready() const {
    return base_ != nullptr;
  }
  size_t readable_size() const {
    return 2 * page_;
  }
  char* readable() const {
    return base_;
  }
  uintptr_t guard() const {
    return reinterpret_cast<uintptr_t>(base_ + 2 * page_);
  }

  // Puts the bytes so that they end where the readable memory ends; gives their address.
  uintptr_t before_guard(std::string_view bytes) {
    char* at = base_ + 2 * page_ - bytes.size();
    std::memcpy(at, bytes.data(), bytes.size());
    return reinterpret_cast<uintptr_t>(at);
  }

 private:
  void release() {
    if (!base_) return;
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 3 * page_);
#endif
    base_ = nullptr;
  }

  char* base_ = nullptr;
  size_t page_ = 0;
};

TEST(OwnMemory, CopiesUpToTheFirstPageThatCannotBeRead) {
  GuardedMemory memory;
  ASSERT_TRUE(memory.ready());
  std::memset(memory.readable(), 'm', memory.readable_size());
  std::string out(memory.readable_size() + 64, '\0');
  const auto base = reinterpret_cast<uintptr_t>(memory.readable());
  EXPECT_EQ(read_own_memory(base, out.data(), memory.readable_size()), memory.readable_size());
  EXPECT_EQ(out.substr(0, memory.readable_size()), std::string(memory.readable_size(), 'm'));
  EXPECT_EQ(read_own_memory(base, out.data(), out.size()), memory.readable_size());
  EXPECT_EQ(read_own_memory(memory.guard() - 10, out.data(), 20), 10u);
  EXPECT_EQ(read_own_memory(memory.guard(), out.data(), 1), 0u);
  EXPECT_EQ(read_own_memory(0, out.data(), 8), 0u);
  EXPECT_EQ(read_own_memory(16, out.data(), 8), 0u);
  EXPECT_EQ(read_own_memory(UINTPTR_MAX - 3, out.data(), 8), 0u);
  EXPECT_EQ(read_own_memory(base, out.data(), 0), 0u);
}

// Texts placed so that they end where the readable memory ends.
TEST(OwnMemory, TextsEndAtTheirZeroOrLimitAndNeverPastReadableMemory) {
  GuardedMemory memory;
  ASSERT_TRUE(memory.ready());
  using std::string_literals::operator""s;
  struct Case {
    std::string bytes;
    int64_t limit;
    size_t unit;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"abc", -1, 1, std::nullopt},  // no zero before the guard
      {"abc", 3, 1, "abc"},
      {"abc", 2, 1, "ab"},
      {"abc", 4, 1, std::nullopt},
      {"ab\0"s, -1, 1, "ab"},
      {"ab\0"s, 1000, 1, "ab"},
      {"\0"s, -1, 1, ""},
      {"", -1, 1, std::nullopt},  // the guard itself
      {"", 1, 1, std::nullopt},
      {"a\0b\0"s, -1, 2, std::nullopt},
      {"a\0b\0"s, 2, 2, "a\0b\0"s},
      {"a\0\0\0"s, -1, 2, "a\0"s},
      {"a\0\0\0"s, 5, 2, "a\0"s},
      // A character that runs into the guard cannot be read, even when its first byte is zero.
      {"a\0b"s, -1, 2, std::nullopt},
      {"a\0\0"s, -1, 2, std::nullopt},
      {"a\0b"s, 1, 2, "a\0"s},
      {"a\0"s, 1, 3, std::nullopt},  // no such character size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " limit " + std::to_string(c.limit));
    EXPECT_EQ(read_own_text(memory.before_guard(c.bytes), c.limit, c.unit), c.text);
  }
}

TEST(OwnMemory, TextsRunOverSeveralPages) {
  GuardedMemory memory;
  ASSERT_TRUE(memory.ready());
  const size_t size = memory.readable_size();
  std::memset(memory.readable(), 'x', size);
  memory.readable()[size - 1] = '\0';
  const auto base = reinterpret_cast<uintptr_t>(memory.readable());
  EXPECT_EQ(read_own_text(base, -1, 1), std::string(size - 1, 'x'));
  EXPECT_EQ(read_own_text(base + 1, -1, 1), std::string(size - 2, 'x'));
  // Two-byte characters: the last one is "x\0", so no zero character comes before the guard.
  EXPECT_EQ(read_own_text(base, -1, 2), std::nullopt);
  EXPECT_EQ(read_own_text(base, static_cast<int64_t>(size / 2), 2),
            std::string(size - 1, 'x') + '\0');
  // From an odd address every character straddles a page boundary where one comes.
  memory.readable()[size - 3] = '\0';
  memory.readable()[size - 2] = '\0';
  EXPECT_EQ(read_own_text(base + 1, -1, 2), std::string(size - 4, 'x'));
}

// The string module's memory readers take any number a script gives as an address.
TEST(OwnMemory, StringModuleReadsNoMemoryThatCannotBeRead) {
  GuardedMemory memory;
  ASSERT_TRUE(memory.ready());
  os::CObjString module;
  const auto read = [&](const char* method, uintptr_t address, const char* length) {
    const std::string at = std::to_string(address);
    const char* args[] = {at.c_str(), length};
    os::value_ref result = os::new_value();
    module.InvokeText(module.GetMethodId(method), args, length ? 2 : 1, result);
    return result;
  };
  const uintptr_t abc = memory.before_guard("abc");
  EXPECT_TRUE(read("char_buffer", memory.guard(), nullptr)->is_empty());
  EXPECT_TRUE(read("char_buffer", abc, nullptr)->is_empty());
  EXPECT_TRUE(read("char_buffer", abc, "4")->is_empty());
  EXPECT_EQ(read("char_buffer", abc, "3")->to_text(), "abc");
  EXPECT_TRUE(read("char_buffer", 16, "1")->is_empty());
  EXPECT_TRUE(read("wchar_buffer", memory.guard(), nullptr)->is_empty());
  EXPECT_TRUE(read("wchar_buffer", abc, "2")->is_empty());
}

}  // namespace
