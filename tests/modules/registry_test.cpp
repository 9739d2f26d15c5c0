// js.registry and js.mid seen from scripts, where the kind of each result matters (i8 or ui8,
// string or number, stream, or nothing at all), and with values the script language cannot
// write itself (expandable and multi-strings, odd sizes, binary data).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../platform/machine_fixture.h"
#include "driver/driver.h"
#include "engine/cscript.h"
#include "modules/registry.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "values/varstream.h"

namespace setlet_test {
namespace {

using namespace platform;

// The key under HKCU that every test here writes to and reads from. Scripts spell it with doubled
// backslashes inside their string literals.
constexpr const char* kKey = "Software\\SetletRegistryTest";

// Builds a script engine on the machine fixture with the modules installed. put writes raw values
// around the modules, stored reads back what a script call left behind, and var, type and text
// inspect the script's variables after run.
class RegistryModuleTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The modules are installed into this test's engine only after the base fixture has finished
    // its own SetUp.
    setlet::install_modules(engine_);
  }

  // Stores a value with its data exactly as given (string data as ANSI text).
  void put(const std::string& name, uint32_t type, const std::string& data,
           reg_root root = reg_root::current_user, const char* path = kKey, uint32_t view = 0) {
    // Creates the key or opens an existing one. view is ORed into the access mask, so 0 means the
    // default view and kKeyWow64_64Key targets the 64-bit one.
    reg_key key;
    ASSERT_EQ(reg_create_key(reg_key::predefined(root), path, kKeyAllAccess | view, key),
              kErrorSuccess);
    ASSERT_EQ(reg_set_value(key, name, type, data.data(), static_cast<uint32_t>(data.size())),
              kErrorSuccess);
  }
  // The stored type and bytes of a value; type kRegNone and no bytes when it is missing.
  std::pair<uint32_t, std::string> stored(const std::string& name) {
    reg_key key;
    uint32_t type = kRegNone;
    std::string data;
    // If either the open or the read fails, the result is {kRegNone, ""}, so a missing key and a
    // missing value look the same.
    if (reg_open_key(reg_key::predefined(reg_root::current_user), kKey, kKeyRead, key) ==
            kErrorSuccess &&
        reg_get_value_raw(key, name, type, data) == kErrorSuccess)
      return {type, data};
    return {kRegNone, ""};
  }

  // RunString must return 1; on failure the whole script is printed.
  void run(const std::string& script) { ASSERT_EQ(engine_.RunString(script.c_str()), 1) << script; }
  // The found flag is ignored; the caller uses the returned reference as it is.
  os::value_ref var(const char* name) {
    int found = 0;
    return engine_.FindVar(name, &found);
  }
  std::string type(const char* name) { return os::type_name(var(name)); }
  std::string text(const char* name) { return os::to_text(var(name)); }

  os::CScript engine_;
};

// Each int is truncated to a char, so 0xFF becomes the byte 0xFF and zero bytes stay inside the
// string, which a C string literal would cut off.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// Worked numbers: the short dword bytes 34 12 read little-endian as 0x1234 = 4660. The qword bytes
// 01 00 … 80 give 2^63 + 1 = 9223372036854775809, which needs ui8 rather than i8.
TEST_F(RegistryModuleTest, ReadGivesEachTypeAndSizeItsKind) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
    const char* kind;  // type of the result; "empty" when the call gives nothing
    std::string text;
  };
  const Case cases[] = {
      {"dword", kRegDword, bytes({0xFF, 0xFF, 0xFF, 0xFF}), "i8", "4294967295"},
      {"short dword", kRegDword, bytes({0x34, 0x12}), "i8", "4660"},
      {"long dword", kRegDword, std::string(8, '\1'), "empty", "0"},
      {"number text", kRegSz, std::string("42\0", 3), "i8", "42"},
      {"three chars", kRegSz, std::string("abc\0", 4), "string", "abc"},
      {"four digits", kRegSz, std::string("1234\0", 5), "string", "1234"},
      {"empty text", kRegSz, std::string("\0", 1), "string", ""},
      {"no terminator", kRegSz, "abcd", "string", "abcd"},
      {"short expand", kRegExpandSz, std::string("%a\0", 3), "empty", "0"},
      {"long expand", kRegExpandSz, std::string("%TEMP%\\x\0", 9), "string", "%TEMP%\\x"},
      {"multi", kRegMultiSz, std::string("first\0second\0\0", 14), "string", "first"},
      {"short multi", kRegMultiSz, std::string("a\0\0", 3), "empty", "0"},
      {"qword", kRegQword, bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), "ui8", "9223372036854775809"},
      {"short qword", kRegQword, bytes({1, 0, 0, 0}), "empty", "0"},
      {"long qword", kRegQword, std::string(12, '\1'), "empty", "0"},
      {"none", kRegNone, "ab", "empty", "0"},
      {"big endian", kRegDwordBigEndian, bytes({0, 0, 0, 1}), "empty", "0"},
      {"short binary", kRegBinary, bytes({0x41, 0, 0x42}), "stream", "1"},
      {"long binary", kRegBinary, std::string(300, 'z'), "stream", "1"},
      {"empty binary", kRegBinary, "", "stream", "1"},
  };
  // All values are stored before any script runs, so every case sits under the same key at once.
  for (const Case& c : cases) put(c.name, c.type, c.data);
  for (const Case& c : cases) {
    // The value name goes into the script as a literal. The names contain spaces but no quotes or
    // backslashes.
    run(std::string("r = js.registry.read(\"HKCU\", \"") + "Software\\\\SetletRegistryTest\", \"" +
        c.name + "\")\n");
    EXPECT_EQ(type("r"), c.kind) << c.name;
    EXPECT_EQ(text("r"), c.text) << c.name;
    // A stream result prints as "1", so its actual bytes are compared through the stream itself.
    if (std::string(c.kind) == "stream") {
      const os::varstream* s = var("r")->stream_ptr();
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->byte_text(), c.data) << c.name;
    }
  }
  // A value that does not exist reads as empty, not as a zero number.
  run("r = js.registry.read(\"HKCU\", \"Software\\\\SetletRegistryTest\", \"missing\")\n");
  EXPECT_EQ(type("r"), "empty");
}

// The kind of the written argument picks the registry type: 258 becomes a DWORD 02 01 00 00
// (0x102), while the text "258" becomes a UTF-16 REG_SZ. A successful write returns 0 with the
// kind i8, or ui8 for writeqw.
TEST_F(RegistryModuleTest, WritesStoreTheirRegistryTypeAndStatusKind) {
  struct Case {
    const char* statement;  // run as "s = <statement>"; writes the value named "v"
    const char* status_kind;
    uint32_t type;
    std::string data;  // as stored: string types in UTF-16
  };
  const Case cases[] = {
      {"js.registry.writedw(\"HKCU\", k, \"v\", \"0x1234\")", "i8", kRegDword,
       bytes({0x34, 0x12, 0, 0})},
      {"js.registry.writestr(\"HKCU\", k, \"v\", \"ab\")", "i8", kRegSz,
       bytes({'a', 0, 'b', 0, 0, 0})},
      {"js.registry.write(\"HKCU\", k, \"v\", 258)", "i8", kRegDword, bytes({2, 1, 0, 0})},
      {"js.registry.write(\"HKCU\", k, \"v\", \"258\")", "i8", kRegSz,
       bytes({'2', 0, '5', 0, '8', 0, 0, 0})},
      {"js.registry.writeqw(\"HKCU\", k, \"v\", 5)", "ui8", kRegQword,
       bytes({5, 0, 0, 0, 0, 0, 0, 0})},
  };
  // Makes sure the test key exists before any write in the loop runs.
  put("seed", kRegSz, "x");
  for (const Case& c : cases) {
    // Each case writes the same value v, so stored sees only the current case's write.
    run(std::string("k = \"Software\\\\SetletRegistryTest\"\ns = ") + c.statement + "\n");
    EXPECT_EQ(type("s"), c.status_kind) << c.statement;
    EXPECT_EQ(text("s"), "0") << c.statement;
    EXPECT_EQ(stored("v"), std::make_pair(c.type, c.data)) << c.statement;
  }
}

TEST_F(RegistryModuleTest, StreamsWriteBinaryDataAndNothingElseDoes) {
  const std::string data = bytes({0, 1, 2, 0xFE, 0xFF, 0, 7});
  put("source", kRegBinary, data);
  run("k = \"Software\\\\SetletRegistryTest\"\n"
      "b = js.registry.read(\"HKCU\", k, \"source\")\n"
      "s1 = js.registry.write_binary(\"HKCU\", k, \"copy\", b)\n"
      "s2 = js.registry.write(\"HKCU\", k, \"by kind\", b)\n"
      "s3 = js.registry.write_binary(\"HKCU\", k, \"text\", \"not a stream\")\n"
      "s4 = js.registry.write_binary(\"HKCU\", \"Software\\\\SetletRegistryNone\", \"x\", b)\n");
  // s2 shows that the general write, given a stream, stores binary data just as write_binary does.
  EXPECT_EQ(text("s1"), "0");
  EXPECT_EQ(text("s2"), "0");
  // write_binary with a text argument and write_binary to a key that does not exist both return
  // empty.
  EXPECT_EQ(type("s3"), "empty");
  EXPECT_EQ(type("s4"), "empty");
  EXPECT_EQ(stored("copy"), std::make_pair(kRegBinary, data));
  EXPECT_EQ(stored("by kind"), std::make_pair(kRegBinary, data));
  // A failed write_binary leaves nothing stored under that name.
  EXPECT_EQ(stored("text").first, kRegNone);
}

// Through the engine a call always finds an (empty) result value; only a caller that hands
// over no value at all is told 3 for a root that does not exist.
TEST_F(RegistryModuleTest, CreateWithABadRootTellsOnlyACallerWithoutAResultValue) {
  // The registry object is called directly, without the script engine, so the result reference can
  // start out unset.
  os::CObjReg registry;
  const int32_t create = registry.GetMethodId("CREATE");
  ASSERT_GT(create, 0);
  const char* bad_root[] = {"HKU", "Software\\SetletRegistryTest"};
  const char* too_few[] = {"HKCU"};
  const char* good[] = {"HKCU", "Software\\SetletRegistryTest\\Made"};

  // An unset reference receives a value holding kErrorPathNotFound, both for an unknown root and
  // when the path argument is missing.
  os::value_ref nil;
  registry.InvokeText(create, bad_root, 2, nil);
  ASSERT_TRUE(nil);
  EXPECT_EQ(nil->to_i8(), kErrorPathNotFound);
  os::value_ref nil_too_few;
  registry.InvokeText(create, too_few, 1, nil_too_few);
  ASSERT_TRUE(nil_too_few);
  EXPECT_EQ(nil_too_few->to_i8(), kErrorPathNotFound);

  // A value prepared in advance is left empty for the same bad root.
  os::value_ref prepared = os::new_value();
  registry.InvokeText(create, bad_root, 2, prepared);
  EXPECT_TRUE(prepared->is_empty());

  os::value_ref made;
  registry.InvokeText(create, good, 2, made);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->to_i8(), kErrorSuccess);
}

// Clears the administrator setting; the reload is what makes the changed setting take effect
// before the script runs.
TEST_F(RegistryModuleTest, MachineKeysRefuseAUserWhoIsNotAnAdministrator) {
  set("administrator", "0");
  reload_machine_settings();
  run("c = js.registry.create(\"HKLM\", \"SOFTWARE\\\\SetletRegistryTest\")\n"
      "w = js.registry.writestr(\"HKLM\", \"SOFTWARE\\\\Microsoft\", \"v\", \"x\")\n"
      "r = js.registry.read(\"HKLM\", "
      "\"SYSTEM\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage\", "
      "\"ACP\")\n");
  // create under HKLM reports 5 and writestr gives empty, yet reading the code-page value under
  // HKLM still works and matches the machine settings.
  EXPECT_EQ(text("c"), "5");
  EXPECT_EQ(type("w"), "empty");
  EXPECT_EQ(text("r"), std::to_string(current_machine_settings().ansi_code_page));
}

// ---- js.mid -----------------------------------------------------------------------------

constexpr const char* kIdentityKey = "SOFTWARE\\TarnSafe\\RezeRa";

// Size limits traced through the cases: mid takes 198 characters plus NUL but not 199 plus NUL.
// With no terminator, 199 bytes still fit. m2 takes 98 characters plus NUL and refuses 99 plus
// NUL. A digits-only text comes back as i8, and an empty text as empty.
TEST_F(RegistryModuleTest, MidReadsTheIdentityValuesThatFitTheirBuffers) {
  struct Case {
    const char* member;
    uint32_t type;
    std::string data;  // ANSI text for string types
    const char* kind;
    std::string text;
  };
  const std::string hex32 = "0123456789abcdef0123456789abcdeF";
  const Case cases[] = {
      {"mid", kRegSz, hex32 + '\0', "string", hex32},
      {"MID", kRegSz, hex32 + '\0', "string", hex32},
      {"mid", kRegSz, std::string("20240615") + '\0', "i8", "20240615"},
      {"mid", kRegSz, std::string(198, 'a') + '\0', "string", std::string(198, 'a')},
      {"mid", kRegSz, std::string(199, 'a') + '\0', "empty", "0"},
      {"mid", kRegSz, std::string(198, 'a') + "b", "string", std::string(198, 'a') + "b"},
      {"m2", kRegSz, std::string(98, 'b') + '\0', "string", std::string(98, 'b')},
      {"m2", kRegSz, std::string(99, 'b') + '\0', "empty", "0"},
      {"m2", kRegSz, std::string("\0", 1), "empty", "0"},
      {"m2", kRegSz, std::string("caf\xc3\xa9") + '\0', "string", "caf\xc3\xa9"},
      // The type is not looked at: the bytes 'A' 0 'B' 0 read as the UTF-16 text "AB".
      {"m2", kRegDword, bytes({'A', 0, 'B', 0}), "string", "AB"},
  };
  for (const Case& c : cases) {
    // The upper-case member MID reads the same stored value, mid.
    const std::string value = std::string(c.member) == "MID" ? "mid" : c.member;
    // Written under HKLM at the identity key in the default view.
    put(value, c.type, c.data, reg_root::local_machine, kIdentityKey);
    run(std::string("r = js.mid.") + c.member + "\n");
    EXPECT_EQ(type("r"), c.kind) << c.member << " " << c.data.size();
    EXPECT_EQ(text("r"), c.text) << c.member << " " << c.data.size();
  }
}

// Before anything is stored, mid is empty. A value written only to the 64-bit view stays unseen,
// and a member with no stored value is empty.
TEST_F(RegistryModuleTest, MidSeesOnlyTheProgramsOwnView) {
  run("a = js.mid.mid\n");
  EXPECT_EQ(type("a"), "empty");
  put("mid", kRegSz, std::string("abc64") + '\0', reg_root::local_machine, kIdentityKey,
      kKeyWow64_64Key);
  run("b = js.mid.mid\nc = js.mid.other\n");
  EXPECT_EQ(type("b"), "empty");
  EXPECT_EQ(type("c"), "empty");
  put("mid", kRegSz, std::string("abc32") + '\0', reg_root::local_machine, kIdentityKey);
  // Member access also works with call syntax and returns the default-view value.
  run("d = js.mid.mid()\n");
  EXPECT_EQ(text("d"), "abc32");
}

}  // namespace
}  // namespace setlet_test
