// The registry calls against the system's own registry: status codes, string conversions,
// enumeration and the two views of a 32-bit program.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using namespace platform;

// A key of its own under HKEY_CURRENT_USER\Software, removed with everything below it.
class RegistryKey : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "Software\\SetletWin32Test-" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(
        reg_create_key(reg_key::predefined(reg_root::current_user), name_, kKeyAllAccess, key_),
        kErrorSuccess);
  }
  void TearDown() override {
    key_.close();
    reg_delete_tree(reg_key::predefined(reg_root::current_user), name_);
  }
  std::string name_;
  reg_key key_;
};

TEST_F(RegistryKey, StatusCodesAreTheSystemsOwn) {
  const reg_key user = reg_key::predefined(reg_root::current_user);
  reg_key missing;
  EXPECT_EQ(reg_open_key(user, name_ + "\\NoSuchKey", kKeyRead, missing), kErrorFileNotFound);
  EXPECT_FALSE(missing.is_open());
  uint32_t type = 0;
  EXPECT_EQ(reg_query_value(key_, "NoSuchValue", &type, nullptr, nullptr), kErrorFileNotFound);
  EXPECT_EQ(reg_delete_value(key_, "NoSuchValue"), kErrorFileNotFound);

  // A key with a subkey is not deleted; once empty it is.
  reg_key child, grandchild;
  ASSERT_EQ(reg_create_key(key_, "Child\\Grandchild", kKeyAllAccess, grandchild), kErrorSuccess);
  grandchild.close();
  EXPECT_EQ(reg_delete_key(key_, "Child"), kErrorAccessDenied);
  EXPECT_EQ(reg_delete_key(key_, "Child\\Grandchild"), kErrorSuccess);
  EXPECT_EQ(reg_delete_key(key_, "Child"), kErrorSuccess);
  EXPECT_EQ(reg_open_key(key_, "Child", kKeyRead, child), kErrorFileNotFound);

  // Writing through a key opened for reading only is refused.
  reg_key read_only;
  ASSERT_EQ(reg_open_key(user, name_, kKeyRead, read_only), kErrorSuccess);
  const uint32_t one = 1;
  EXPECT_EQ(reg_set_value(read_only, "x", kRegDword, &one, sizeof one), kErrorAccessDenied);
  EXPECT_EQ(reg_set_value(reg_key(), "x", kRegDword, &one, sizeof one), kErrorInvalidHandle);
}

TEST_F(RegistryKey, ValuesReadBackWithTheirTypesAndSizes) {
  const uint32_t dword = 0xFFFFFFFF;
  ASSERT_EQ(reg_set_value(key_, "Dword", kRegDword, &dword, sizeof dword), kErrorSuccess);
  const char text[] = "abcd";
  ASSERT_EQ(reg_set_value(key_, "Text", kRegSz, text, sizeof text), kErrorSuccess);
  const char binary[] = {1, 0, 2};
  ASSERT_EQ(reg_set_value(key_, "", kRegBinary, binary, sizeof binary), kErrorSuccess);

  uint32_t type = 0, got = 0, size = sizeof got;
  ASSERT_EQ(reg_query_value(key_, "dword", &type, &got, &size), kErrorSuccess)
      << "names ignore case";
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(got, 0xFFFFFFFFu);

  // Strings come back in the ANSI code page with their terminator; a short buffer reports
  // the size needed.
  char small[4];
  size = sizeof small;
  EXPECT_EQ(reg_query_value(key_, "Text", &type, small, &size), kErrorMoreData);
  EXPECT_EQ(size, 5u);
  char whole[16] = {};
  size = sizeof whole;
  ASSERT_EQ(reg_query_value(key_, "Text", &type, whole, &size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(whole, "abcd");

  // The raw form keeps UTF-16, as stored.
  std::string raw;
  ASSERT_EQ(reg_get_value_raw(key_, "Text", type, raw), kErrorSuccess);
  EXPECT_EQ(utf8_from_utf16_bytes(raw), std::string("abcd\0", 5));

  ASSERT_EQ(reg_get_value_raw(key_, "", type, raw), kErrorSuccess) << "the default value";
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(raw, std::string(binary, sizeof binary));
}

TEST_F(RegistryKey, EnumerationListsEveryNameOnce) {
  for (const char* name : {"b", "a", "c"}) {
    reg_key child;
    ASSERT_EQ(reg_create_key(key_, name, kKeyAllAccess, child), kErrorSuccess);
  }
  for (const char* name : {"v2", "v1"}) {
    const uint32_t n = 7;
    ASSERT_EQ(reg_set_value(key_, name, kRegDword, &n, sizeof n), kErrorSuccess);
  }
  reg_key_info info;
  ASSERT_EQ(reg_query_info_key(key_, info), kErrorSuccess);
  EXPECT_EQ(info.subkeys, 3u);
  EXPECT_EQ(info.values, 2u);

  std::vector<std::string> names;
  ASSERT_EQ(reg_subkey_names(key_, names), kErrorSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  char buffer[256];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(reg_enum_key(key_, 3, buffer, &length), kErrorNoMoreItems);
  length = 1;
  EXPECT_EQ(reg_enum_key(key_, 0, buffer, &length), kErrorMoreData);

  std::vector<reg_value_entry> values;
  ASSERT_EQ(reg_values(key_, values), kErrorSuccess);
  ASSERT_EQ(values.size(), 2u);

  // Emptying the key keeps it.
  ASSERT_EQ(reg_delete_tree(key_, ""), kErrorSuccess);
  ASSERT_EQ(reg_query_info_key(key_, info), kErrorSuccess);
  EXPECT_EQ(info.subkeys + info.values, 0u);
}

TEST_F(RegistryKey, NonAsciiNamesAndStringsSurvive) {
  const std::string name = "\xC3\xA9t\xC3\xA9";  // "été" in UTF-8
  reg_key child;
  ASSERT_EQ(reg_create_key_utf8(key_, name, kKeyAllAccess, child), kErrorSuccess);
  EXPECT_EQ(child.name(), "HKEY_CURRENT_USER\\" + name_ + "\\" + name);
  ASSERT_EQ(reg_set_value_raw(child, name, kRegSz, utf16_bytes_from_utf8(name + '\0')),
            kErrorSuccess);
  std::vector<std::string> names;
  ASSERT_EQ(reg_subkey_names(key_, names), kErrorSuccess);
  EXPECT_EQ(names, std::vector<std::string>{name});
  uint32_t type = 0;
  std::string raw;
  ASSERT_EQ(reg_get_value_raw(child, name, type, raw), kErrorSuccess);
  EXPECT_EQ(utf8_from_utf16_bytes(raw), name + '\0');
}

// A 64-bit system: this program is a 64-bit one, or a 32-bit one under WOW64.
bool on_64bit_system() {
  BOOL wow64 = FALSE;
  return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

// On a 64-bit system the 32-bit programs' HKLM\SOFTWARE is their own: a key written in the
// 64-bit view is not seen in the 32-bit one. On a 32-bit system there is one view.
TEST(RegistryViews, SoftwareKeysAreSeparateOnA64BitSystem) {
  const reg_key machine = reg_key::predefined(reg_root::local_machine);
  const std::string name = "SOFTWARE\\SetletViewTest-" + std::to_string(GetCurrentProcessId());
  reg_key written;
  const long rc = reg_create_key(machine, name, kKeyAllAccess | kKeyWow64_64Key, written);
  if (rc == kErrorAccessDenied) GTEST_SKIP() << "HKLM cannot be written here";
  ASSERT_EQ(rc, kErrorSuccess);
  written.close();
  reg_key in64, in32;
  EXPECT_EQ(reg_open_key(machine, name, kKeyRead | kKeyWow64_64Key, in64), kErrorSuccess);
  const long rc32 = reg_open_key(machine, name, kKeyRead | kKeyWow64_32Key, in32);
  EXPECT_EQ(rc32, on_64bit_system() ? kErrorFileNotFound : kErrorSuccess);
  in64.close();
  in32.close();
  EXPECT_EQ(reg_delete_key(machine, name, kKeyWow64_64Key), kErrorSuccess);
}

TEST(RegistryRoots, NamesAndPredefinedKeys) {
  EXPECT_EQ(reg_root_from_name("hklm"), reg_root::local_machine);
  EXPECT_EQ(reg_root_from_name("HKEY_CLASSES_ROOT"), reg_root::classes_root);
  EXPECT_FALSE(reg_root_from_name("HKU"));
  reg_key key;
  EXPECT_EQ(reg_open_key(reg_key::predefined(reg_root::classes_root), "CLSID", kKeyRead, key),
            kErrorSuccess)
      << "the system's classes";
  EXPECT_EQ(key.name(), "HKEY_CLASSES_ROOT\\CLSID");
}

}  // namespace
