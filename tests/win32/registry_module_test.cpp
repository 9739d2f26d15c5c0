// js.registry seen from scripts against the system's registry: the kind of each result and
// the status codes of writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "platform/registry.h"

namespace {

using namespace platform;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  // Each int is cut to a char, so bytes such as 0xFF and 0 can be embedded in the value's data.
  for (int b : list) out += static_cast<char>(b);
  return out;
}

class RegistryModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the key name keeps concurrent runs apart, and TearDown deletes the whole
    // tree.
    key_name_ = "Software\\SetletWin32Module-" + std::to_string(GetCurrentProcessId());
    // The modules are installed before any script runs, so js.registry is there for the scripts.
    setlet::install_modules(engine_);
    ASSERT_EQ(
        reg_create_key(reg_key::predefined(reg_root::current_user), key_name_, kKeyAllAccess, key_),
        kErrorSuccess);
  }
  void TearDown() override {
    key_.close();
    reg_delete_tree(reg_key::predefined(reg_root::current_user), key_name_);
  }
  void put(const std::string& name, uint32_t type, const std::string& data) {
    ASSERT_EQ(reg_set_value(key_, name, type, data.data(), static_cast<uint32_t>(data.size())),
              kErrorSuccess);
  }
  // Runs a script with `k` set to the test key's name (backslashes escaped).
  void run(const std::string& script) {
    std::string escaped;
    // Each backslash is doubled so the name survives as a script string literal: Software\X
    // becomes Software\\X in the script.
    for (char c : key_name_) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::string text = "k = \"" + escaped + "\"\n" + script;
    // RunString returns 1 on success; the script text is printed when it fails.
    ASSERT_EQ(engine_.RunString(text.c_str()), 1) << text;
  }
  std::string type(const char* name) {
    int found = 0;
    return os::type_name(engine_.FindVar(name, &found));
  }
  std::string text(const char* name) {
    int found = 0;
    return os::to_text(engine_.FindVar(name, &found));
  }
  std::string key_name_;
  reg_key key_;
  os::CScript engine_;
};

TEST_F(RegistryModule, ReadGivesEachTypeAndSizeItsKind) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
    const char* kind;
    const char* text;
  };
  // A DWORD is read as unsigned (0xFFFFFFFF gives 4294967295), a two-digit string becomes i8 while
  // four digits stay a string, a multi-string gives only its first part, a QWORD with its top bit
  // set is ui8 2^63+1, and binary data becomes a stream.
  const Case cases[] = {
      {"dword", kRegDword, bytes({0xFF, 0xFF, 0xFF, 0xFF}), "i8", "4294967295"},
      {"number text", kRegSz, std::string("42\0", 3), "i8", "42"},
      {"four digits", kRegSz, std::string("1234\0", 5), "string", "1234"},
      {"empty text", kRegSz, std::string("\0", 1), "string", ""},
      {"long expand", kRegExpandSz, std::string("%TEMP%\\x\0", 9), "string", "%TEMP%\\x"},
      {"multi", kRegMultiSz, std::string("first\0second\0\0", 14), "string", "first"},
      {"qword", kRegQword, bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), "ui8", "9223372036854775809"},
      {"short binary", kRegBinary, bytes({0x41, 0, 0x42}), "stream", "1"},
  };
  // Every value is written before any read, so each read sees the complete key.
  for (const Case& c : cases) put(c.name, c.type, c.data);
  for (const Case& c : cases) {
    run(std::string("r = js.registry.read(\"HKCU\", k, \"") + c.name + "\")\n");
    EXPECT_EQ(type("r"), c.kind) << c.name;
    EXPECT_EQ(text("r"), c.text) << c.name;
  }
  // A value that does not exist reads as empty rather than as an error code.
  run("r = js.registry.read(\"HKCU\", k, \"missing\")\n");
  EXPECT_EQ(type("r"), "empty");
}

TEST_F(RegistryModule, WritesGiveTheSystemsStatus) {
  // The text "0x1234" is read as hex and stored as 4660; writing under a missing subkey gives
  // empty instead of creating it; deleting "a" while it holds "b" gives 5 (access denied);
  // deleting a missing value gives 2 (not found).
  run("s1 = js.registry.writedw(\"HKCU\", k, \"v\", \"0x1234\")\n"
      "s2 = js.registry.writedw(\"HKCU\", k + \"\\\\missing\", \"v\", 1)\n"
      "s3 = js.registry.create(\"HKCU\", k + \"\\\\a\\\\b\")\n"
      "s4 = js.registry.delkey(\"HKCU\", k, \"a\")\n"
      "s5 = js.registry.delvalue(\"HKCU\", k, \"none\")\n"
      "s6 = js.registry.writeqw(\"HKCU\", k, \"q\", 5)\n"
      "r = js.registry.read(\"HKCU\", k, \"v\")\n");
  EXPECT_EQ(text("s1"), "0");
  EXPECT_EQ(type("s2"), "empty") << "writing never creates a key";
  EXPECT_EQ(text("s3"), "0");
  EXPECT_EQ(text("s4"), "5") << "a key with subkeys stays";
  EXPECT_EQ(text("s5"), "2");
  EXPECT_EQ(type("s6"), "ui8");
  EXPECT_EQ(text("r"), "4660");
}

TEST_F(RegistryModule, EnumerationsGiveTables) {
  put("one", kRegDword, bytes({1, 0, 0, 0}));
  // After the script there is one subkey ("2020") and one value ("one"), so each table counts 1;
  // "HKU" is not taken as a root here, and enumkey then gives an empty table.
  run("c = js.registry.create(\"HKCU\", k + \"\\\\2020\")\n"
      "keys, values = js.registry.enumkv(\"HKCU\", k)\n"
      "n = keys.size()\nm = values.size()\n"
      "none = js.registry.enumkey(\"HKU\", k)\nz = none.size()\n");
  EXPECT_EQ(text("n"), "1");
  EXPECT_EQ(text("m"), "1");
  EXPECT_EQ(text("z"), "0");
}

}  // namespace
