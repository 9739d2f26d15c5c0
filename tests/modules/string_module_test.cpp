// js.string methods that read memory, and the method table, called on the module directly.
#include "modules/string.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using os::CObjString;
using os::value_ref;

value_ref call(CObjString& module, const char* method, std::vector<std::string> args) {
  std::vector<const char*> texts;
  for (const std::string& a : args) texts.push_back(a.c_str());
  value_ref result = os::new_value();
  module.InvokeText(module.GetMethodId(method), texts.data(), static_cast<int>(texts.size()),
                    result);
  return result;
}

std::string address_text(const void* p) {
  return std::to_string(reinterpret_cast<uintptr_t>(p));
}

TEST(StringModule, MethodIdsIgnoreCase) {
  CObjString module;
  EXPECT_EQ(module.GetMethodId("rfind"), 1);
  EXPECT_EQ(module.GetMethodId("Base64Decode"), 13);
  EXPECT_EQ(module.GetMethodId("WCHAR_BUFFER"), 37);
  EXPECT_EQ(module.GetMethodId("nosuch"), 0);
}

// Methods that need more arguments than given store nothing: the call yields an empty value.
TEST(StringModule, TooFewArgumentsStoreNothing) {
  CObjString module;
  struct Case {
    const char* method;
    std::vector<std::string> args;
  } cases[] = {
      {"find", {"abc"}},
      {"findi", {"abc"}},
      {"rfind", {"abc"}},
      {"rfindi", {"abc"}},
      {"contain", {"abc"}},
      {"containi", {"abc"}},
      {"substr", {"abc", "1"}},
      {"strcmp", {"a"}},
      {"strcmpi", {"a"}},
      {"vercmp", {"1.0"}},
      {"token", {"a,b"}},
      {"getat", {"abc"}},
      {"replace", {"a", "b"}},
      {"assign", {}},
      {"urlencode", {"a", "0", "0", "0"}},
      {"urldecode", {"a", "0", "0"}},
  };
  for (const Case& c : cases) EXPECT_TRUE(call(module, c.method, c.args)->is_empty()) << c.method;
  // These answer even then.
  EXPECT_EQ(call(module, "regular", {"abc"})->to_i8(), 0);
  EXPECT_EQ(call(module, "path", {"C:\\a"})->to_text(), "");
}

TEST(StringModule, CharBufferReadsWhatTheAddressHolds) {
  CObjString module;
  const char memory[] = "abcdef\0ghi";
  const std::string at = address_text(memory);
  struct Case {
    std::vector<std::string> args;
    bool stored;
    std::string text;
  } cases[] = {
      {{at}, true, "abcdef"},   {{at, "-1"}, true, "abcdef"},
      {{at, "3"}, true, "abc"}, {{at, "10"}, true, "abcdef"},  // ends at the first zero byte
      {{at, "0"}, false, ""},   {{at, "-2"}, false, ""},
      {{"0"}, false, ""},  // the null address is refused
      {{"0", "5"}, false, ""},  {{"nothing"}, false, ""},
  };
  for (const Case& c : cases) {
    value_ref r = call(module, "char_buffer", c.args);
    EXPECT_EQ(!r->is_empty(), c.stored) << c.args.size();
    if (c.stored) {
      EXPECT_EQ(r->to_text(), c.text);
    }
  }
}

TEST(StringModule, AsciiToUnicodeGivesALastingWideCopy) {
  CObjString module;
  value_ref first = call(module, "ascii_to_unicode", {"AB"});
  value_ref second = call(module, "ascii_to_unicode", {"xyz"});
  ASSERT_TRUE(first->is_ui8());
  const auto* wide = reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(first->to_ui8()));
  EXPECT_EQ(std::u16string(wide), u"AB");  // still valid after a later call
  // char_buffer reads it back as narrow bytes: 'A' then a zero byte.
  EXPECT_EQ(call(module, "char_buffer", {second->to_text()})->to_text(), "x");
}

// A readable page followed by one that cannot be read.
class GuardedPage {
 public:
  GuardedPage() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED && mprotect(static_cast<char*>(p) + size_, size_, PROT_NONE) == 0)
      base_ = static_cast<char*>(p);
    else if (p != MAP_FAILED)
      munmap(p, 2 * size_);
  }
  ~GuardedPage() {
    if (base_) munmap(base_, 2 * size_);
  }
  bool ready() const { return base_ != nullptr; }
  std::string guard() const { return address_text(base_ + size_); }
  // Puts the bytes so that they end where the readable page ends; gives their address.
  std::string before_guard(const std::string& bytes) const {
    std::memcpy(base_ + size_ - bytes.size(), bytes.data(), bytes.size());
    return address_text(base_ + size_ - bytes.size());
  }

 private:
  size_t size_;
  char* base_ = nullptr;
};

// A script may hand any number as the address: memory that cannot be read is never touched,
// and a text that runs into it is no text.
TEST(StringModule, MemoryReadersStoreNothingWhereMemoryCannotBeRead) {
  CObjString module;
  GuardedPage page;
  ASSERT_TRUE(page.ready());
  struct Case {
    const char* method;
    std::vector<std::string> args;
    bool stored;
    std::string text;
  };
  const std::string abc = page.before_guard("abc");
  const Case cases[] = {
      {"char_buffer", {page.guard()}, false, ""},  {"char_buffer", {page.guard(), "4"}, false, ""},
      {"char_buffer", {"16"}, false, ""},          {"char_buffer", {abc}, false, ""},
      {"char_buffer", {abc, "4"}, false, ""},      {"char_buffer", {abc, "3"}, true, "abc"},
      {"wchar_buffer", {page.guard()}, false, ""}, {"wchar_buffer", {page.guard(), "2"}, false, ""},
      {"wchar_buffer", {"16"}, false, ""},         {"wchar_buffer", {abc}, false, ""},
  };
  for (const Case& c : cases) {
    value_ref r = call(module, c.method, c.args);
    EXPECT_EQ(!r->is_empty(), c.stored) << c.method << " " << c.args.size();
    if (c.stored) {
      EXPECT_EQ(r->to_text(), c.text);
    }
  }
  // The zero that ends it lies just before memory that cannot be read.
  EXPECT_EQ(call(module, "char_buffer", {page.before_guard(std::string("ab\0", 3))})->to_text(),
            "ab");
  EXPECT_EQ(
      call(module, "char_buffer", {page.before_guard(std::string("ab\0", 3)), "99"})->to_text(),
      "ab");
}

TEST(StringModule, WcharBufferRefusesTheNullAddress) {
  CObjString module;
  EXPECT_TRUE(call(module, "wchar_buffer", {"0"})->is_empty());
  EXPECT_TRUE(call(module, "wchar_buffer", {"0", "4"})->is_empty());
}

}  // namespace
