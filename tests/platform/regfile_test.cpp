/*
 * Tests the text registry import and export against the machine store that MachineTest provides.
 * Each test feeds .reg text to reg_import_text and reads the results back through the registry
 * API. The checks cover UTF-16 version 5 files, REGEDIT4 files in the ANSI code page,
 * all-or-nothing failure, key and value deletion, and a byte-for-byte export and import round
 * trip. The helpers here build UTF-16 files and fetch raw stored bytes, so expected values are
 * written as UTF-16 converted back to UTF-8.
 */
#include "platform/regfile.h"

#include "machine_fixture.h"
#include "platform/codepage.h"
#include "platform/registry.h"

namespace setlet_test {
namespace {

using namespace platform;

// Builds a version 5 style file: the UTF-16 little-endian byte order mark followed by the text
// re-encoded from UTF-8.
std::string utf16_file(const std::string& utf8) {
  return "\xFF\xFE" + utf16_bytes_from_utf8(utf8);
}

// Always opens in the 64-bit view, so a path containing WOW6432Node is read as stored and not
// redirected again. Returns the stored raw bytes, or a "<no key>" or "<no value>" marker; `type`
// is only set when the value is found.
std::string value_text(reg_root root, const std::string& path, const std::string& name,
                       uint32_t& type) {
  reg_key key;
  if (reg_open_key_utf8(reg_key::predefined(root), path, kKeyRead | kKeyWow64_64Key, key) != 0)
    return "<no key>";
  std::string data;
  if (reg_get_value_raw(key, name, type, data) != 0) return "<no value>";
  return data;
}

// One key holds every value syntax the parser accepts: default (@), escaped quotes and
// backslashes, dword, hex(b), a hex line continued with a trailing backslash, hex(2), hex(7), an
// empty hex(0) and a non-ASCII name. A second key lies under HKCU four levels deep and does not
// exist beforehand.
const char* const kSample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor\\App]\r\n"
    "@=\"default text\"\r\n"
    "\"Path\"=\"C:\\\\Program Files (x86)\\\\App \\\"quoted\\\"\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Big\"=hex(b):08,07,06,05,04,03,02,01\r\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
    "  17,18,19,1a\r\n"
    "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Nothing\"=hex(0):\r\n"
    "\"\xE4\xB8\xAD\xE6\x96\x87\"=\"\xE5\x80\xBC\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Vendor\\Sub\\Deeper]\r\n"
    "\"x\"=\"y\"\r\n";

TEST(RegFileParsing, RejectsFilesThatAreNotRegistryFiles) {
  std::string error;
  // Empty input and a file whose first line is not a known header are both refused, and the error
  // text names the cause.
  EXPECT_FALSE(reg_import_text("", error));
  EXPECT_NE(error.find("empty"), std::string::npos);
  EXPECT_FALSE(reg_import_text("hello\r\n[HKEY_CURRENT_USER\\X]\r\n", error));
  EXPECT_NE(error.find("first line"), std::string::npos);
}

class RegFileTest : public MachineTest {};

TEST_F(RegFileTest, ImportsVersion5Files) {
  std::string error;
  // Sample strings come back as UTF-16 with their terminator, so each expectation ends in an
  // explicit NUL after conversion to UTF-8.
  ASSERT_TRUE(reg_import_text(utf16_file(kSample), error)) << error;
  const std::string app = "SOFTWARE\\WOW6432Node\\Vendor\\App";
  uint32_t type = 0;
  EXPECT_EQ(utf8_from_utf16_bytes(value_text(reg_root::local_machine, app, "", type)),
            std::string("default text\0", 13));
  // The file wrote "Path" but "path" finds it, because value names match without regard to case.
  EXPECT_EQ(utf8_from_utf16_bytes(value_text(reg_root::local_machine, app, "path", type)),
            std::string("C:\\Program Files (x86)\\App \"quoted\"\0", 36));
  // dword:0000002a is 42, stored little-endian as the four bytes 0x2a,0,0,0; 0x2a prints as '*'.
  EXPECT_EQ(value_text(reg_root::local_machine, app, "Count", type), std::string("*\0\0\0", 4));
  EXPECT_EQ(type, kRegDword);
  // hex(b) bytes are stored as written, in file order, and typed as a QWORD.
  EXPECT_EQ(value_text(reg_root::local_machine, app, "Big", type),
            "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(type, kRegQword);
  // The Blob line lists 23 bytes (00 to 16) and its continuation 4 more (17 to 1a), giving 27.
  EXPECT_EQ(value_text(reg_root::local_machine, app, "Blob", type).size(), 27u);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(utf8_from_utf16_bytes(value_text(reg_root::local_machine, app, "Expand", type)),
            std::string("%TEMP%\0", 7));
  EXPECT_EQ(type, kRegExpandSz);
  EXPECT_EQ(utf8_from_utf16_bytes(value_text(reg_root::local_machine, app, "Multi", type)),
            std::string("a\0b\0\0", 5));
  // An empty hex(0) list gives a value of type none with no data, not a missing value.
  EXPECT_EQ(value_text(reg_root::local_machine, app, "Nothing", type), "");
  EXPECT_EQ(type, kRegNone);
  EXPECT_EQ(utf8_from_utf16_bytes(
                value_text(reg_root::local_machine, app, "\xE4\xB8\xAD\xE6\x96\x87", type)),
            std::string("\xE5\x80\xBC\0", 4));
  EXPECT_EQ(utf8_from_utf16_bytes(
                value_text(reg_root::current_user, "Software\\Vendor\\Sub\\Deeper", "x", type)),
            std::string("y\0", 2));
  // The 32-bit program finds the WOW6432Node key under its own name.
  reg_key key;
  EXPECT_EQ(reg_open_key(reg_key::predefined(reg_root::local_machine), "SOFTWARE\\Vendor\\App",
                         kKeyRead, key),
            kErrorSuccess);
}

TEST_F(RegFileTest, ImportsRegedit4FilesInTheAnsiCodePage) {
  set("ansi_code_page", "1252");
  const std::string file =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Old]\r\n"
      "\"Name\"=\"caf\xE9\"\r\n"
      "\"Exp\"=hex(2):63,61,66,e9,00\r\n";
  std::string error;
  ASSERT_TRUE(reg_import_text(file, error)) << error;
  uint32_t type;
  // The single ANSI byte after "caf" becomes a two-byte UTF-8 sequence once stored as UTF-16 and
  // converted back.
  EXPECT_EQ(
      utf8_from_utf16_bytes(value_text(reg_root::current_user, "Software\\Old", "Name", type)),
      std::string("caf\xC3\xA9\0", 6));
  // hex(2) bytes in a REGEDIT4 file are taken as ANSI text too, so they reach the same UTF-16 as
  // the quoted string.
  EXPECT_EQ(utf8_from_utf16_bytes(value_text(reg_root::current_user, "Software\\Old", "Exp", type)),
            std::string("caf\xC3\xA9\0", 6));
}

TEST_F(RegFileTest, DeletionsAndErrorsChangeNothingHalfway) {
  std::string error;
  ASSERT_TRUE(reg_import_text(utf16_file(kSample), error)) << error;
  // An error on a later line undoes the earlier lines of the same file.
  const std::string bad =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Fresh]\r\n\"a\"=\"1\"\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Vendor]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Fresh]\r\n\"b\"=dword:xyz\r\n";
  EXPECT_FALSE(reg_import_text(bad, error));
  EXPECT_NE(error.find("line 7"), std::string::npos) << error;
  uint32_t type;
  EXPECT_EQ(value_text(reg_root::current_user, "Software\\Fresh", "a", type), "<no key>");
  EXPECT_NE(value_text(reg_root::current_user, "Software\\Vendor\\Sub\\Deeper", "x", type),
            "<no key>");
  // Each fragment fails on its own: an unknown root, a value before any key, a name without '=', a
  // bad hex byte, an unterminated string, and a bad hex type.
  for (const char* broken :
       {"[HKEY_NOWHERE\\X]\r\n", "\"v\"=\"1\"\r\n", "[HKEY_CURRENT_USER\\X]\r\n\"v\"\r\n",
        "[HKEY_CURRENT_USER\\X]\r\n\"v\"=hex:1,zz\r\n",
        "[HKEY_CURRENT_USER\\X]\r\n\"v\"=\"open\r\n",
        "[HKEY_CURRENT_USER\\X]\r\n\"v\"=hex(zz):00\r\n"}) {
    EXPECT_FALSE(reg_import_text(std::string("REGEDIT4\r\n") + broken, error)) << broken;
  }
  // Deleting keys and values.
  const std::string deletions =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Vendor]\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor\\App]\r\n\"Count\"=-\r\n";
  // "[-key]" removes the key with everything below it, and "name=-" removes a single value.
  ASSERT_TRUE(reg_import_text(deletions, error)) << error;
  EXPECT_EQ(value_text(reg_root::current_user, "Software\\Vendor\\Sub\\Deeper", "x", type),
            "<no key>");
  EXPECT_EQ(
      value_text(reg_root::local_machine, "SOFTWARE\\WOW6432Node\\Vendor\\App", "Count", type),
      "<no value>");
  // Keys are deleted as stored: the 64-bit key goes, its WOW6432Node twin stays.
  const std::string twins =
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor]\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n";
  // The import works on keys as stored. Deleting SOFTWARE\Vendor removes only the 64-bit key,
  // while a default-view open redirects to the WOW6432Node twin and still succeeds.
  ASSERT_TRUE(reg_import_text(twins, error)) << error;
  reg_key key;
  EXPECT_EQ(reg_open_key(reg_key::predefined(reg_root::local_machine), "SOFTWARE\\Vendor",
                         kKeyRead | kKeyWow64_64Key, key),
            kErrorFileNotFound);
  EXPECT_EQ(
      reg_open_key(reg_key::predefined(reg_root::local_machine), "SOFTWARE\\Vendor", kKeyRead, key),
      kErrorSuccess);
  // Deleting a whole root is refused, and the failed import leaves HKCU\Software in place.
  EXPECT_FALSE(reg_import_text("REGEDIT4\r\n[-HKEY_CURRENT_USER]\r\n", error));
  EXPECT_NE(value_text(reg_root::current_user, "Software", "x", type), "<no key>");
}

TEST_F(RegFileTest, ExportAndImportRoundTrip) {
  std::string error;
  ASSERT_TRUE(reg_import_text(utf16_file(kSample), error)) << error;
  std::string exported;
  // HKLM is accepted as a short form of the root name, while the exported text spells the root out
  // in full.
  ASSERT_EQ(reg_export_text("HKLM\\SOFTWARE\\WOW6432Node\\Vendor", exported), kErrorSuccess);
  ASSERT_GE(exported.size(), 2u);
  EXPECT_EQ(exported.substr(0, 2), "\xFF\xFE");
  const std::string text = utf8_from_utf16_bytes(exported.substr(2));
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor]\r\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"Count\"=dword:0000002a\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"default text\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Path\"=\"C:\\\\Program Files (x86)\\\\App \\\"quoted\\\"\"\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"Blob\"=hex:00,01,"), std::string::npos) << text;
  // Blob's 27 bytes are too many for one line, so the export breaks them with a trailing backslash
  // and a two-space indent.
  EXPECT_NE(text.find(",\\\r\n  "), std::string::npos) << text;  // long lines are wrapped

  // Into a fresh machine and out again gives the same file.
  ScratchDir other;
  // Points the machine at an empty directory and reloads, so the second import starts from a store
  // holding none of the sample keys.
  setenv("SETLET_ROOT", other.path().c_str(), 1);
  reload_machine_settings();
  ASSERT_TRUE(reg_import_text(exported, error)) << error;
  std::string again;
  ASSERT_EQ(reg_export_text("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor", again),
            kErrorSuccess);
  // Equality is byte for byte, including the byte order mark, value order and line wrapping.
  EXPECT_EQ(again, exported);
  // Exporting a key that does not exist returns not-found.
  EXPECT_EQ(reg_export_text("HKLM\\SOFTWARE\\NoSuchKey", again), kErrorFileNotFound);
}

}  // namespace
}  // namespace setlet_test
