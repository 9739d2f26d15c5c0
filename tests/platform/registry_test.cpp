/*
 * Unit tests of the Windows-style registry API on a fresh store per test, built by MachineTest.
 * Small helpers wrap predefined roots, string and DWORD writes, and string reads that return
 * either the text or "<status>". The tests cover open and create status codes, byte-exact value
 * types, buffer size rules, ANSI code page conversion, key deletion, enumeration order, WOW64 view
 * redirection, HKCR merging, administrator rights, transactions, threads and the keys seeded in a
 * new store. Machine settings changed with set() take effect before the registry calls that
 * follow.
 */
#include "platform/registry.h"

#include <cstring>
#include <thread>

#include "machine_fixture.h"
#include "platform/codepage.h"

namespace setlet_test {
namespace {

using namespace platform;

reg_key hklm() {
  return reg_key::predefined(reg_root::local_machine);
}
reg_key hkcu() {
  return reg_key::predefined(reg_root::current_user);
}
reg_key hkcr() {
  return reg_key::predefined(reg_root::classes_root);
}

// The size passed includes the terminating NUL, as a REG_SZ write expects.
long set_sz(const reg_key& key, const std::string& name, const std::string& text) {
  return reg_set_value(key, name, kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

long set_dword(const reg_key& key, const std::string& name, uint32_t v) {
  return reg_set_value(key, name, kRegDword, &v, 4);
}

// The text of a string value read with a buffer large enough, or "<status>".
std::string read_sz(const reg_key& key, const std::string& name) {
  // Strips the terminator by dropping the last byte of the reported size; a zero size gives an
  // empty string. Errors come back as their number, so not-found reads as "<2>".
  char buffer[512] = {};
  uint32_t size = sizeof buffer, type = 0;
  const long rc = reg_query_value(key, name, &type, buffer, &size);
  if (rc != kErrorSuccess) return "<" + std::to_string(rc) + ">";
  return std::string(buffer, size ? size - 1 : 0);
}

std::string read_sz(reg_root root, const std::string& path, const std::string& name,
                    uint32_t view) {
  reg_key key;
  const long rc = reg_open_key(reg_key::predefined(root), path, kKeyRead | view, key);
  if (rc != kErrorSuccess) return "<" + std::to_string(rc) + ">";
  return read_sz(key, name);
}

class RegistryTest : public MachineTest {};

TEST_F(RegistryTest, OpenCreateAndStatusCodes) {
  reg_key key;
  EXPECT_EQ(reg_open_key(hkcu(), "Software\\Vendor\\App", kKeyRead, key), kErrorFileNotFound);
  EXPECT_FALSE(key.is_open());
  bool created = false;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Vendor\\App", kKeyAllAccess, key, &created),
            kErrorSuccess);
  EXPECT_TRUE(created);
  reg_key again;
  ASSERT_EQ(reg_create_key(hkcu(), "SOFTWARE\\vendor\\APP", kKeyAllAccess, again, &created),
            kErrorSuccess);
  EXPECT_FALSE(created);  // names compare without case
  // A leading backslash, a default (unopened) handle and a 256-character component each give a
  // distinct status before any lookup happens.
  EXPECT_EQ(reg_open_key(hkcu(), "\\Software", kKeyRead, again), kErrorBadPathname);
  EXPECT_EQ(reg_open_key(reg_key(), "Software", kKeyRead, again), kErrorInvalidHandle);
  EXPECT_EQ(reg_open_key(hkcu(), std::string(256, 'k'), kKeyRead, again), kErrorInvalidParameter);

  // A handle opened for reading cannot write.
  reg_key reader;
  ASSERT_EQ(reg_open_key(hkcu(), "Software\\Vendor\\App", kKeyRead, reader), kErrorSuccess);
  // Access is checked per handle, so this read-only handle is denied even though `key` can write
  // to the same key.
  EXPECT_EQ(set_sz(reader, "x", "y"), kErrorAccessDenied);
  EXPECT_EQ(reg_delete_value(key, "missing"), kErrorFileNotFound);
  EXPECT_EQ(read_sz(reader, "missing"), "<2>");
  EXPECT_EQ(key.name(), "HKEY_CURRENT_USER\\Software\\Vendor\\App");
}

TEST_F(RegistryTest, ValueTypesKeepTheirBytes) {
  reg_key key;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Types", kKeyAllAccess, key), kErrorSuccess);
  const uint64_t q = 0x0102030405060708ull;
  const char multi[] = "one\0two\0";
  const unsigned char bin[] = {0, 1, 2, 0xFF};
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  };
  const Case cases[] = {
      {"sz", kRegSz, std::string("text\0", 5)},
      {"expand", kRegExpandSz, std::string("%TEMP%\\x\0", 9)},
      {"multi", kRegMultiSz, std::string(multi, sizeof multi)},
      {"dword", kRegDword, std::string("\xFF\xFF\xFF\xFF", 4)},
      {"qword", kRegQword, std::string(reinterpret_cast<const char*>(&q), 8)},
      {"binary", kRegBinary, std::string(reinterpret_cast<const char*>(bin), sizeof bin)},
      {"none", kRegNone, std::string()},
      {"", kRegSz, std::string("default\0", 8)},
  };
  for (const Case& c : cases)
    ASSERT_EQ(reg_set_value(key, c.name, c.type, c.data.data(), c.data.size()), kErrorSuccess);
  for (const Case& c : cases) {
    char buffer[64];
    // type starts at 99 so that the check proves the query wrote it.
    uint32_t size = sizeof buffer, type = 99;
    ASSERT_EQ(reg_query_value(key, c.name, &type, buffer, &size), kErrorSuccess) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(std::string(buffer, size), c.data) << c.name;
  }
  // Strings are kept in UTF-16 as Windows keeps them.
  uint32_t type;
  std::string raw;
  ASSERT_EQ(reg_get_value_raw(key, "sz", type, raw), kErrorSuccess);
  // Five characters including the terminator take 10 bytes in UTF-16.
  EXPECT_EQ(raw, std::string("t\0e\0x\0t\0\0\0", 10));
  // Overwriting changes type and data but keeps the value's place.
  ASSERT_EQ(set_dword(key, "SZ", 7), kErrorSuccess);
  std::vector<reg_value_entry> values;
  ASSERT_EQ(reg_values(key, values), kErrorSuccess);
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[0].name, "sz");
  EXPECT_EQ(values[0].type, kRegDword);
}

TEST_F(RegistryTest, QueryBufferSizeRules) {
  reg_key key;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Sizes", kKeyAllAccess, key), kErrorSuccess);
  ASSERT_EQ(set_sz(key, "long", "abcdefgh"), kErrorSuccess);
  ASSERT_EQ(set_sz(key, "short", "ab"), kErrorSuccess);

  // No buffer: the size needed is told.
  uint32_t size = 0, type = 0;
  // With a null buffer the call succeeds and only reports the size: 8 characters plus the
  // terminator gives 9.
  EXPECT_EQ(reg_query_value(key, "long", &type, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 9u);
  // A 4-byte buffer is too small for 9 bytes: ERROR_MORE_DATA with the size needed.
  char small[4] = {'x', 'x', 'x', 'x'};
  size = sizeof small;
  // The type is still filled in when the data does not fit.
  EXPECT_EQ(reg_query_value(key, "long", &type, small, &size), kErrorMoreData);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(type, kRegSz);
  // Three characters and their terminator fit.
  size = sizeof small;
  EXPECT_EQ(reg_query_value(key, "short", &type, small, &size), kErrorSuccess);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(small, "ab");
  // A buffer without a size is refused.
  EXPECT_EQ(reg_query_value(key, "short", &type, small, nullptr), kErrorInvalidParameter);
  // Sizes count bytes of the ANSI form.
  ASSERT_EQ(set_sz(key, "utf8", "\xE4\xB8\xAD"), kErrorSuccess);
  size = 0;
  EXPECT_EQ(reg_query_value(key, "utf8", &type, nullptr, &size), kErrorSuccess);
  // The three UTF-8 input bytes come back as three ANSI bytes plus the terminator, so the size is
  // 4 and not the UTF-16 byte count.
  EXPECT_EQ(size, 4u);
}

TEST_F(RegistryTest, StringsFollowTheAnsiCodePage) {
  set("ansi_code_page", "936");
  // Key and value names below are given as code page 936 bytes, because the ANSI API converts them
  // through this page.
  ASSERT_EQ(ansi_code_page(), 936u);
  reg_key key;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\\xD6\xD0", kKeyAllAccess, key), kErrorSuccess);
  ASSERT_EQ(set_sz(key, "\xCE\xC4", "\xD6\xD0\xCE\xC4"), kErrorSuccess);  // GBK text
  EXPECT_EQ(read_sz(key, "\xCE\xC4"), "\xD6\xD0\xCE\xC4");
  uint32_t type;
  std::string raw;
  // reg_get_value_raw takes its name in UTF-8 and finds the same value that was written with an
  // ANSI name, so both forms reach one stored UTF-16 name.
  ASSERT_EQ(reg_get_value_raw(key, "\xE6\x96\x87", type, raw), kErrorSuccess);  // UTF-8 name
  EXPECT_EQ(utf8_from_utf16_bytes(raw), std::string("\xE4\xB8\xAD\xE6\x96\x87\0", 7));
  std::vector<std::string> names;
  ASSERT_EQ(reg_subkey_names(hkcu(), names), kErrorSuccess);
  EXPECT_NE(std::find(names.begin(), names.end(), "Software"), names.end());
  char name[16];
  uint32_t length = sizeof name;
  reg_key software;
  ASSERT_EQ(reg_open_key(hkcu(), "Software", kKeyRead, software), kErrorSuccess);
  bool found = false;
  // `length` is reset to the buffer size on each call, because the call overwrites it with the
  // length it returned.
  for (uint32_t i = 0; reg_enum_key(software, i, name, &(length = sizeof name)) == 0; ++i)
    found = found || std::string(name) == "\xD6\xD0";
  EXPECT_TRUE(found);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys) {
  reg_key key;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Del\\Child\\Grandchild", kKeyAllAccess, key),
            kErrorSuccess);
  reg_key del;
  ASSERT_EQ(reg_open_key(hkcu(), "Software\\Del", kKeyAllAccess, del), kErrorSuccess);
  // A key with a subkey cannot be deleted directly.
  EXPECT_EQ(reg_delete_key(del, "Child"), kErrorAccessDenied);
  EXPECT_EQ(reg_delete_key(del, "Child\\Grandchild"), kErrorSuccess);
  EXPECT_EQ(reg_delete_key(del, "Child\\Grandchild"), kErrorFileNotFound);
  // Writing through a handle whose key has since been deleted returns key-deleted rather than
  // recreating the key.
  EXPECT_EQ(set_sz(key, "x", "y"), kErrorKeyDeleted);  // the handle's key is gone
  EXPECT_EQ(reg_delete_key(del, "CHILD"), kErrorSuccess);
  // An empty subkey path names the root itself, and a root cannot be deleted.
  EXPECT_EQ(reg_delete_key(hkcu(), ""), kErrorAccessDenied);  // a root stays
  // The tree deletion removes everything below.
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Tree\\a\\b", kKeyAllAccess, key), kErrorSuccess);
  ASSERT_EQ(set_sz(key, "v", "1"), kErrorSuccess);
  EXPECT_EQ(reg_delete_tree(hkcu(), "Software\\Tree"), kErrorSuccess);
  EXPECT_EQ(reg_open_key(hkcu(), "Software\\Tree", kKeyRead, key), kErrorFileNotFound);
}

TEST_F(RegistryTest, EnumerationOrderAndBuffers) {
  reg_key key;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Enum", kKeyAllAccess, key), kErrorSuccess);
  for (const char* sub : {"beta", "Alpha", "gamma"}) {
    reg_key child;
    ASSERT_EQ(reg_create_key(key, sub, kKeyAllAccess, child), kErrorSuccess);
  }
  ASSERT_EQ(set_sz(key, "zeta", "1"), kErrorSuccess);
  ASSERT_EQ(set_sz(key, "eta", "22"), kErrorSuccess);
  reg_key_info info;
  ASSERT_EQ(reg_query_info_key(key, info), kErrorSuccess);
  EXPECT_EQ(info.subkeys, 3u);
  // Subkeys: 3, and the longest names, "Alpha" and "gamma", have 5 characters. Values: 2, longest
  // name "zeta" with 4 characters.
  EXPECT_EQ(info.max_subkey_length, 5u);
  EXPECT_EQ(info.values, 2u);
  EXPECT_EQ(info.max_value_name_length, 4u);
  EXPECT_EQ(info.max_value_data, 6u);  // "22" in UTF-16 with its terminator

  std::vector<std::string> names;
  char name[8];
  uint32_t length;
  long rc;
  // Subkeys come back sorted without regard to case, so "Alpha" comes before "beta" although the
  // upper-case letter was written second.
  for (uint32_t i = 0; (rc = reg_enum_key(key, i, name, &(length = sizeof name))) == 0; ++i)
    names.push_back(name);
  EXPECT_EQ(rc, kErrorNoMoreItems);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  length = 3;  // "beta" needs 5 with its terminator
  EXPECT_EQ(reg_enum_key(key, 1, name, &length), kErrorMoreData);

  // Values come in the order they were written.
  uint32_t type, size;
  char data[8];
  length = sizeof name;
  size = sizeof data;
  ASSERT_EQ(reg_enum_value(key, 0, name, &length, &type, data, &size), kErrorSuccess);
  EXPECT_STREQ(name, "zeta");
  // Enumerated data is in ANSI form: "1" plus its terminator is 2 bytes.
  EXPECT_EQ(size, 2u);
  length = sizeof name;
  size = 1;
  // A 1-byte buffer cannot hold "22" plus the terminator, so more-data is returned with the 3
  // bytes needed.
  EXPECT_EQ(reg_enum_value(key, 1, name, &length, &type, data, &size), kErrorMoreData);
  EXPECT_EQ(size, 3u);
  length = sizeof name;
  // Past the last value the end is reported even with null output pointers.
  EXPECT_EQ(reg_enum_value(key, 2, name, &length, nullptr, nullptr, nullptr), kErrorNoMoreItems);
}

TEST_F(RegistryTest, Wow64ViewsRedirectSoftware) {
  // This is a 32-bit program on a 64-bit machine: its HKLM\SOFTWARE is WOW6432Node.
  reg_key key32, key64;
  ASSERT_EQ(reg_create_key(hklm(), "SOFTWARE\\Example", kKeyAllAccess, key32), kErrorSuccess);
  ASSERT_EQ(set_sz(key32, "bits", "32"), kErrorSuccess);
  ASSERT_EQ(reg_create_key(hklm(), "SOFTWARE\\Example", kKeyAllAccess | kKeyWow64_64Key, key64),
            kErrorSuccess);
  ASSERT_EQ(set_sz(key64, "bits", "64"), kErrorSuccess);

  // View 0 and the 32-bit flag both read the WOW6432Node copy; only the 64-bit flag reaches the
  // key as named.
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Example", "bits", 0), "32");
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Example", "bits", kKeyWow64_32Key), "32");
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Example", "bits", kKeyWow64_64Key), "64");
  EXPECT_EQ(
      read_sz(reg_root::local_machine, "SOFTWARE\\WOW6432Node\\Example", "bits", kKeyWow64_64Key),
      "32");
  // Keys that both views share, and keys outside SOFTWARE, are not redirected.
  reg_key shared;
  // SOFTWARE\Policies is shared, so a key created in the default view is also found through the
  // 64-bit view.
  ASSERT_EQ(reg_create_key(hklm(), "SOFTWARE\\Policies\\P", kKeyAllAccess, shared), kErrorSuccess);
  ASSERT_EQ(set_sz(shared, "v", "s"), kErrorSuccess);
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Policies\\P", "v", kKeyWow64_64Key), "s");
  // SYSTEM lies outside SOFTWARE and is never redirected; the new store already holds the ACP
  // value.
  EXPECT_EQ(read_sz(reg_root::local_machine, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                    "ACP", 0),
            "65001");
  // HKCU\Software is the same in both views.
  reg_key user;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Example", kKeyAllAccess, user), kErrorSuccess);
  ASSERT_EQ(set_sz(user, "v", "u"), kErrorSuccess);
  EXPECT_EQ(read_sz(reg_root::current_user, "Software\\Example", "v", kKeyWow64_64Key), "u");
  // Deleting in one view leaves the other.
  EXPECT_EQ(reg_delete_key(hklm(), "SOFTWARE\\Example", kKeyWow64_64Key), kErrorSuccess);
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Example", "bits", 0), "32");
}

TEST_F(RegistryTest, ThirtyTwoBitMachineHasOneView) {
  set("bits", "32");
  reg_key key;
  ASSERT_EQ(reg_create_key(hklm(), "SOFTWARE\\Only", kKeyAllAccess, key), kErrorSuccess);
  ASSERT_EQ(set_sz(key, "v", "1"), kErrorSuccess);
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Only", "v", kKeyWow64_64Key), "1");
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\WOW6432Node\\Only", "v", kKeyWow64_64Key),
            "<2>");
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  reg_key machine, user;
  ASSERT_EQ(reg_create_key(hklm(), "SOFTWARE\\Classes\\.abc", kKeyAllAccess, machine),
            kErrorSuccess);
  ASSERT_EQ(set_sz(machine, "", "machine.abc"), kErrorSuccess);
  ASSERT_EQ(set_sz(machine, "Content Type", "text/abc"), kErrorSuccess);
  // With only a machine key, HKCR shows the machine's default value.
  EXPECT_EQ(read_sz(reg_root::classes_root, ".abc", "", 0), "machine.abc");
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Classes\\.ABC", kKeyAllAccess, user), kErrorSuccess);
  ASSERT_EQ(set_sz(user, "", "user.abc"), kErrorSuccess);
  // The user key under another case merges with the machine key: the user's default wins, and a
  // value only the machine has still shows.
  EXPECT_EQ(read_sz(reg_root::classes_root, ".abc", "", 0), "user.abc");
  EXPECT_EQ(read_sz(reg_root::classes_root, ".abc", "Content Type", 0), "text/abc");

  // A new class key goes to the machine unless its parent exists for the user.
  reg_key created;
  // HKCU\Software\Classes already exists from the .ABC key, so the new class key is created for
  // the user.
  ASSERT_EQ(reg_create_key(hkcr(), ".new", kKeyAllAccess, created), kErrorSuccess);
  reg_key check;
  EXPECT_EQ(reg_open_key(hkcu(), "Software\\Classes\\.new", kKeyRead, check), kErrorSuccess);
  std::vector<std::string> names;
  ASSERT_EQ(reg_subkey_names(hkcr(), names), kErrorSuccess);
  // The merged listing holds the extension once, whichever case it was written in.
  EXPECT_EQ(std::count(names.begin(), names.end(), ".abc") +
                std::count(names.begin(), names.end(), ".ABC"),
            1);
  // COM classes of a 32-bit program live under Wow6432Node.
  ASSERT_EQ(reg_create_key(hkcr(), "CLSID\\{1}", kKeyAllAccess, created), kErrorSuccess);
  EXPECT_EQ(reg_open_key(hklm(), "SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}",
                         kKeyRead | kKeyWow64_64Key, check),
            kErrorSuccess);
}

TEST_F(RegistryTest, MachineKeysNeedAnAdministrator) {
  reg_key key;
  // Created while still an administrator, so that the lock below is tested on an existing key.
  ASSERT_EQ(reg_create_key(hklm(), "SOFTWARE\\Locked", kKeyAllAccess, key), kErrorSuccess);
  set("administrator", "0");
  // Without administrator rights, HKLM keys can only be opened for reading, and deleting them is
  // refused; HKCU stays writable.
  EXPECT_EQ(reg_open_key(hklm(), "SOFTWARE\\Locked", kKeyWrite, key), kErrorAccessDenied);
  EXPECT_EQ(reg_open_key(hklm(), "SOFTWARE\\Locked", kKeyRead, key), kErrorSuccess);
  EXPECT_EQ(reg_delete_key(hklm(), "SOFTWARE\\Locked"), kErrorAccessDenied);
  EXPECT_EQ(reg_create_key(hkcu(), "Software\\Mine", kKeyAllAccess, key), kErrorSuccess);
}

TEST_F(RegistryTest, TransactionsKeepAllOrNothing) {
  reg_key key;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Tx", kKeyAllAccess, key), kErrorSuccess);
  {
    reg_transaction tx;
    ASSERT_EQ(tx.status(), kErrorSuccess);
    ASSERT_EQ(set_sz(key, "a", "1"), kErrorSuccess);
    ASSERT_EQ(set_sz(key, "b", "2"), kErrorSuccess);
  }  // no commit
  // Ending the scope without commit discards both writes, so "a" is not found.
  EXPECT_EQ(read_sz(key, "a"), "<2>");
  {
    reg_transaction tx;
    ASSERT_EQ(set_sz(key, "a", "1"), kErrorSuccess);
    // A call that fails inside the transaction returns its error but does not stop the commit of
    // the earlier write.
    EXPECT_EQ(reg_delete_value(key, "nothing"), kErrorFileNotFound);  // a failed call inside
    ASSERT_EQ(tx.commit(), kErrorSuccess);
  }
  EXPECT_EQ(read_sz(key, "a"), "1");
}

TEST_F(RegistryTest, ThreadsWriteConcurrently) {
  reg_key key;
  ASSERT_EQ(reg_create_key(hkcu(), "Software\\Threads", kKeyAllAccess, key), kErrorSuccess);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread creates its own subkey through its own handle and writes 25 DWORDs; a failed
    // create simply ends the thread, which the value count then shows.
    threads.emplace_back([t] {
      reg_key mine;
      if (reg_create_key(hkcu(), "Software\\Threads\\" + std::to_string(t), kKeyAllAccess, mine) !=
          kErrorSuccess)
        return;
      for (int i = 0; i < 25; ++i) set_dword(mine, "v" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    reg_key mine;
    ASSERT_EQ(reg_open_key(key, std::to_string(t), kKeyRead, mine), kErrorSuccess);
    reg_key_info info;
    ASSERT_EQ(reg_query_info_key(mine, info), kErrorSuccess);
    EXPECT_EQ(info.values, 25u);
  }
}

TEST_F(RegistryTest, NewStoreHasTheStandardKeys) {
  // A new store is seeded with these values. CurrentBuild is read through the 64-bit view, and
  // ProgramFilesDir differs by view: the default 32-bit view sees the (x86) directory.
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                    "CurrentBuild", kKeyWow64_64Key),
            "19045");
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                    "ProgramFilesDir", 0),
            "C:\\Program Files (x86)");
  EXPECT_EQ(read_sz(reg_root::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                    "ProgramFilesDir", kKeyWow64_64Key),
            "C:\\Program Files");
}

}  // namespace
}  // namespace setlet_test
