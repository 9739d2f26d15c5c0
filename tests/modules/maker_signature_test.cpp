// The built-in verifier over the three formats, with fixtures made by the signing code from
// small generated images, and the setlet-sign program around it.
#include "modules/maker_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "modules/signatures.h"
#include "support/pe_builder.h"
#include "support/signing_keys.h"

namespace setlet_test {
namespace {

using setlet_sign::entry_options;
using setlet_sign::text_record;
using setlet_sign::time_record;

// Unix seconds, turned into file times by filetime_from_unix. kYear2001 serves as a time already
// past, kYear2100 as one still to come.
constexpr int64_t kYear2001 = 978307200;
constexpr int64_t kYear2100 = 4102444800;

struct image_plan {
  bool pe32_plus = false;
  bool authenticode_entry = false;  // a PKCS signed-data entry already in the table
  bool signature_resource = false;  // the 128-byte resource a resource signature goes into
  // Any other size is no signature resource at all, as the 127-byte case shows.
  size_t signature_resource_size = os::kResourceSignatureSize;
};

// Two sections, .text of 0x300 bytes and .data of 0x80 bytes, plus the optional resource and
// certificate entry that `plan` asks for.
pe_bytes make_image(const image_plan& plan = {}) {
  pe_builder b;
  b.pe32_plus = plan.pe32_plus;
  b.sections.push_back({".text", pe_bytes(0x300, 0xC3), 0x60000020});
  b.sections.push_back({".data", pe_bytes(0x80, 0x11)});
  if (plan.signature_resource)
    b.resources.push_back({platform::resource_key::of_id(platform::kResourceRcData),
                           platform::resource_key::of_id(os::kSignatureResourceId), 0x0409,
                           pe_bytes(plan.signature_resource_size, 0)});
  // This is a certificate entry that is not the maker's. With only this entry, verify still
  // answers kNoSignature.
  if (plan.authenticode_entry) b.certificates.push_back({0x0200, 0x0002, pe_bytes(21, 0xAB)});
  return b.build();
}

// A native driver image whose DOS stub holds the marker word and loader data at offset 128
// (with the PE headers after those bytes unless `pe_offset` puts them among them).
pe_bytes make_native_image(bool marked, size_t pe_offset = 0x140) {
  // pe_offset moves the PE headers. The default of 0x140 keeps them after the marked bytes, while
  // 0xC0 places them among those bytes.
  pe_builder b;
  b.pe_offset = pe_offset;
  b.subsystem = os::kNativeSubsystem;
  b.sections.push_back({".text", pe_bytes(0x100, 0xC3), 0x60000020});
  b.sections.push_back({"INIT", pe_bytes(0x40, 0xCC), 0x62000020});
  pe_bytes image = b.build();
  // Only marked images get the marker word. An unmarked image keeps its bytes at
  // kNativeMarkerOffset inside the trailer's digest.
  if (marked) put32(image, os::kNativeMarkerOffset, os::kNativeMarker);
  return image;
}

const key_set& maker() {
  return test_keys::get().maker;
}
const key_set& stranger() {
  return test_keys::get().stranger;
}

// key_number defaults to 1. Number 2 makes the block unrecognised, while 0x70001 is read by its
// low half, 1.
pe_bytes with_trailer(pe_bytes file, EVP_PKEY* key, uint32_t key_number = 1) {
  std::string error;
  setlet_sign::trailer_options options;
  options.key_number = key_number;
  options.file_name = u"setup.exe";
  EXPECT_TRUE(setlet_sign::sign_trailer(file, key, options, error)) << error;
  return file;
}

pe_bytes with_entry(pe_bytes file, EVP_PKEY* key, entry_options options = {}) {
  std::string error;
  EXPECT_TRUE(setlet_sign::sign_entry(file, key, options, error)) << error;
  return file;
}

pe_bytes with_resource_signature(pe_bytes file, EVP_PKEY* key) {
  std::string error;
  EXPECT_TRUE(setlet_sign::sign_resource(file, key, error)) << error;
  return file;
}

entry_options scheme(uint16_t n, std::vector<setlet_sign::entry_record> records = {}) {
  entry_options options;
  options.scheme = n;
  options.records = std::move(records);
  return options;
}

// Two text records and a signing time one day before kYear2001. A validity record is added only
// for a nonzero valid_until, so 0 means none.
std::vector<setlet_sign::entry_record> named(int64_t valid_until = 0) {
  std::vector<setlet_sign::entry_record> records = {
      text_record(4, u"Tarn Software"), text_record(5, u"setup.exe"),
      time_record(os::kRecordSigningTime, os::filetime_from_unix(kYear2001 - 86400))};
  if (valid_until)
    records.push_back(time_record(os::kRecordValidUntil, os::filetime_from_unix(valid_until)));
  return records;
}

// XOR with the nonzero 0x5A always changes the byte. at() throws for an offset past the end.
pe_bytes flipped(pe_bytes file, size_t at) {
  file.at(at) ^= 0x5A;
  return file;
}

// Returns 0 when the image does not open, which would point the flips below into the file's first
// bytes.
size_t text_offset(const pe_bytes& file) {
  platform::memory_pe_source source(file);
  platform::pe_image image;
  return image.open(source) ? image.headers().sections.at(0).raw_offset : 0;
}

// The first maker entry's file offset and length.
platform::pe_certificate maker_entry_of(const pe_bytes& file) {
  // Walks the table in order and returns the first entry of the maker's type.
  platform::memory_pe_source source(file);
  platform::pe_image image;
  EXPECT_TRUE(image.open(source));
  for (const platform::pe_certificate& c : image.certificates())
    if (c.type == os::kMakerCertificateType) return c;
  ADD_FAILURE() << "no maker entry";
  return {};
}

// The in-memory bytes are verified through a memory_pe_source, without touching disk.
os::file_verdict verify(const pe_bytes& file) {
  platform::memory_pe_source source(file);
  return os::verify_file(source);
}

class MakerSignatureTest : public ::testing::Test {
 protected:
  KeysSetting keys_{test_keys::get().public_file};
};

struct VerdictCase {
  const char* name;
  std::function<pe_bytes()> make;
  int level;
  int kind;
};

// Every case must read as ok, so any failure shows up in level and kind rather than in an
// unreadable file.
template <size_t N>
void expect_verdicts(const VerdictCase (&cases)[N]) {
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const os::file_verdict verdict = verify(c.make());
    EXPECT_TRUE(verdict.ok);
    EXPECT_EQ(verdict.level, c.level);
    EXPECT_EQ(verdict.kind, c.kind);
  }
}

TEST_F(MakerSignatureTest, LevelsAndKindsOfEachFormat) {
  // A kind of -1 goes with kNoSignature and with an entry whose scheme is unknown, where no format
  // can be named.
  const VerdictCase cases[] = {
      {"unsigned", [] { return make_image(); }, os::kNoSignature, -1},
      {"authenticode only", [] { return make_image({.authenticode_entry = true}); },
       os::kNoSignature, -1},
      // Trailer block.
      {"trailer", [] { return with_trailer(make_image(), maker().trailer.get()); },
       os::kSignatureValid, os::kKindTrailer},
      {"trailer, pe32+",
       [] { return with_trailer(make_image({.pe32_plus = true}), maker().trailer.get()); },
       os::kSignatureValid, os::kKindTrailer},
      {"trailer before a certificate table",
       [] { return with_trailer(make_image({.authenticode_entry = true}), maker().trailer.get()); },
       os::kSignatureValid, os::kKindTrailer},
      {"trailer, tampered code byte",
       [] {
         pe_bytes f = with_trailer(make_image(), maker().trailer.get());
         return flipped(f, text_offset(f) + 5);
       },
       os::kSignatureBroken, os::kKindTrailer},
      {"trailer, checksum changed (not signed)",
       [] {
         // Unlike the code byte above, this change leaves the trailer valid, because that byte
         // lies outside its digest.
         pe_bytes f = with_trailer(make_image(), maker().trailer.get());
         return flipped(f, 0x80 + 24 + 64);
       },
       os::kSignatureValid, os::kKindTrailer},
      {"trailer, stored name changed (not examined, but signed)",
       [] {
         pe_bytes f = with_trailer(make_image(), maker().trailer.get());
         // With no table after it, the trailer ends the file. Its block therefore starts at
         // f.size() - kTrailerSize, and the stored name lies inside the signed bytes.
         return flipped(f, f.size() - os::kTrailerSize + os::kTrailerNameOffset);
       },
       os::kSignatureBroken, os::kKindTrailer},
      {"trailer, wrong key", [] { return with_trailer(make_image(), stranger().trailer.get()); },
       os::kSignatureBroken, os::kKindTrailer},
      {"trailer, unknown key number (no block)",
       [] { return with_trailer(make_image(), maker().trailer.get(), 2); }, os::kNoSignature, -1},
      {"trailer, key number's high half ignored",
       [] { return with_trailer(make_image(), maker().trailer.get(), 0x70001); },
       os::kSignatureValid, os::kKindTrailer},
      {"trailer, tail magic damaged (no block)",
       [] {
         // The last byte of the file belongs to the tail magic. Once it is damaged the block is
         // not found at all, so the answer is kNoSignature, not broken.
         pe_bytes f = with_trailer(make_image(), maker().trailer.get());
         return flipped(f, f.size() - 1);
       },
       os::kNoSignature, -1},
      {"trailer with unknown key number, then a certificate entry",
       [] {
         // A trailer with key number 2 is not taken as a block, so the entry after it decides the
         // verdict.
         return with_entry(with_trailer(make_image(), maker().trailer.get(), 2),
                           maker().entry1.get());
       },
       os::kSignatureValid, os::kKindEntryScheme1},
      {"broken trailer hides a valid certificate entry",
       [] {
         // A recognised trailer decides even when broken; the valid entry behind it is never
         // reached.
         return with_entry(with_trailer(make_image(), stranger().trailer.get()),
                           maker().entry1.get());
       },
       os::kSignatureBroken, os::kKindTrailer},
      // Certificate-table entry.
      {"entry, scheme 1", [] { return with_entry(make_image(), maker().entry1.get(), scheme(1)); },
       os::kSignatureValid, os::kKindEntryScheme1},
      {"entry, scheme 2", [] { return with_entry(make_image(), maker().entry23.get(), scheme(2)); },
       os::kSignatureValid, os::kKindEntryScheme2},
      {"entry, scheme 3 with records",
       [] { return with_entry(make_image(), maker().entry23.get(), scheme(3, named())); },
       os::kSignatureValid, os::kKindEntryScheme3},
      {"entry beside an authenticode entry",
       [] { return with_entry(make_image({.authenticode_entry = true}), maker().entry1.get()); },
       os::kSignatureValid, os::kKindEntryScheme1},
      {"entry, scheme 1 signed with the scheme 2 key",
       [] { return with_entry(make_image(), maker().entry23.get(), scheme(1)); },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, stranger's key",
       [] { return with_entry(make_image(), stranger().entry23.get(), scheme(2)); },
       os::kSignatureBroken, os::kKindEntryScheme2},
      {"entry, validity over",
       [] { return with_entry(make_image(), maker().entry1.get(), scheme(1, named(kYear2001))); },
       os::kSignatureExpired, os::kKindEntryScheme1},
      {"entry, validity in force",
       [] { return with_entry(make_image(), maker().entry1.get(), scheme(1, named(kYear2100))); },
       os::kSignatureValid, os::kKindEntryScheme1},
      {"entry, tampered code byte",
       [] {
         pe_bytes f = with_entry(make_image(), maker().entry1.get());
         return flipped(f, text_offset(f) + 1);
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, tampered record (signed)",
       [] {
         pe_bytes f = with_entry(make_image(), maker().entry1.get(), scheme(1, named()));
         // The records start after 12 header bytes and the 256-byte signature, and each record
         // begins with 4 bytes of its own. Records are signed, so one changed character breaks the
         // signature.
         const platform::pe_certificate c = maker_entry_of(f);
         return flipped(f, c.offset + 12 + 256 + 4);  // first character of the first text
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, padding not zero",
       [] {
         entry_options o = scheme(1);
         o.records = {text_record(4, u"ab")};  // 12 + 256 + 10 bytes: padding follows
         pe_bytes f = with_entry(make_image(), maker().entry1.get(), o);
         const platform::pe_certificate c = maker_entry_of(f);
         // 12 + 256 + 10 = 278 bytes, which is 6 past a multiple of 8. Two padding bytes follow,
         // and the first of them is set to 1.
         EXPECT_NE(c.length % 8, 0u);
         f.at(c.offset + c.length) = 1;
         return f;
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, unknown scheme",
       [] {
         pe_bytes f = with_entry(make_image(), maker().entry1.get());
         // Offset 8 of the entry holds the scheme, where entry_signed_in_place writes 1. 4 is none
         // of the three schemes, so no kind is reported.
         put16(f, maker_entry_of(f).offset + 8, 4);
         return f;
       },
       os::kSignatureBroken, -1},
      {"entry, wrong revision",
       [] {
         pe_bytes f = with_entry(make_image(), maker().entry1.get());
         // Offset 4 holds the revision, which is otherwise kMakerCertificateRevision.
         put16(f, maker_entry_of(f).offset + 4, 0x0200);
         return f;
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, signature length past the entry",
       [] {
         pe_bytes f = with_entry(make_image(), maker().entry1.get());
         const platform::pe_certificate c = maker_entry_of(f);
         // Offset 10 holds the signature length counted from offset 8; entry_signed_in_place
         // writes 4 + 256 for its 268-byte entry. So 8 + (c.length - 7) lies one byte past the
         // entry's end.
         put16(f, c.offset + 10, static_cast<uint16_t>(c.length - 7));
         return f;
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      // Resource signature.
      {"resource",
       [] {
         return with_resource_signature(make_image({.signature_resource = true}),
                                        maker().resource.get());
       },
       os::kSignatureValid, os::kKindResource},
      {"resource, tampered code byte",
       [] {
         pe_bytes f = with_resource_signature(make_image({.signature_resource = true}),
                                              maker().resource.get());
         return flipped(f, text_offset(f) + 9);
       },
       os::kSignatureBroken, os::kKindResource},
      {"resource, wrong key",
       [] {
         return with_resource_signature(make_image({.signature_resource = true}),
                                        stranger().resource.get());
       },
       os::kSignatureBroken, os::kKindResource},
      {"resource of another size is no signature",
       [] { return make_image({.signature_resource = true, .signature_resource_size = 127}); },
       os::kNoSignature, -1},
      {"entry wins over a resource signature",
       [] {
         // The entry is checked before the resource: the stranger's entry makes the file broken
         // even though the resource signature is good.
         pe_bytes f = with_resource_signature(make_image({.signature_resource = true}),
                                              maker().resource.get());
         return with_entry(f, stranger().entry1.get());
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      // Native images keep loader data at offset 128 outside the trailer's digest.
      {"native, marked, loader data changed",
       [] {
         // With the marker set, the bytes at kNativeMarkerOffset lie outside the trailer's digest,
         // so changing them keeps the file valid.
         pe_bytes f = with_trailer(make_native_image(true), maker().trailer.get());
         return flipped(f, os::kNativeMarkerOffset + 100);
       },
       os::kSignatureValid, os::kKindTrailer},
      {"native, unmarked, the same change",
       [] {
         // Without the marker those same bytes are signed, so the identical change breaks the
         // file.
         pe_bytes f = with_trailer(make_native_image(false), maker().trailer.get());
         return flipped(f, os::kNativeMarkerOffset + 100);
       },
       os::kSignatureBroken, os::kKindTrailer},
      {"native, marked, PE headers among the marked bytes, as signed",
       [] { return with_trailer(make_native_image(true, 0xC0), maker().trailer.get()); },
       os::kSignatureValid, os::kKindTrailer},
      {"native, marked, PE headers among the marked bytes, entry point changed",
       [] {
         pe_bytes f = with_trailer(make_native_image(true, 0xC0), maker().trailer.get());
         return flipped(f, 0xC0 + 24 + 16);  // AddressOfEntryPoint
       },
       os::kSignatureBroken, os::kKindTrailer},
  };
  expect_verdicts(cases);
}

// --- Where the certificate table may lie ---

// A certificate entry of the maker's type whose body is code an attacker chose.
pe_bytes code_entry() {
  // 8 header bytes, then 0x40 bytes of 0xCC, so the length field reads 0x48 = 72. It carries the
  // revision and the maker type but no scheme, records or signature.
  pe_bytes entry(8, 0);
  entry.insert(entry.end(), 0x40, 0xCC);
  put32(entry, 0, static_cast<uint32_t>(entry.size()));
  put16(entry, 4, os::kMakerCertificateRevision);
  put16(entry, 6, os::kMakerCertificateType);
  return entry;
}

// The security directory holds the table's file offset, then its size, 4 bytes each. The helpers
// below read and rewrite those two fields.
size_t security_entry(const pe_bytes& file) {
  platform::memory_pe_source source(file);
  platform::pe_image image;
  EXPECT_TRUE(image.open(source));
  return static_cast<size_t>(image.headers().security_entry_offset);
}

void set_table(pe_bytes& file, size_t address, size_t size) {
  const size_t entry = security_entry(file);
  put32(file, entry, static_cast<uint32_t>(address));
  put32(file, entry + 4, static_cast<uint32_t>(size));
}

size_t table_address(const pe_bytes& file) {
  return read32(file, security_entry(file));
}

size_t table_size(const pe_bytes& file) {
  return read32(file, security_entry(file) + 4);
}

// The signed file rebuilt without the key: its certificate table (which ends the file), with
// `extra` entries after it, cut out and put back at file offset `at`.
pe_bytes table_moved_to(const pe_bytes& file, size_t at, const pe_bytes& extra = {}) {
  // The table is taken from its address to the end of the file, which assumes that the table ends
  // the file, as the signers leave it.
  const size_t address = table_address(file);
  pe_bytes table(file.begin() + static_cast<std::ptrdiff_t>(address), file.end());
  table.insert(table.end(), extra.begin(), extra.end());
  pe_bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(address));
  // The section headers are left as they were. Everything from `at` on shifts by the table's size,
  // so a section whose raw data started at `at` now starts with the table's bytes.
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), table.begin(), table.end());
  set_table(out, at, table.size());
  return out;
}

// `extra` appended to the file; the table grows over it when `in_table`.
pe_bytes appended(pe_bytes file, const pe_bytes& extra, bool in_table) {
  // The size is read before the insert. When in_table is true, the table is then grown by exactly
  // extra.size().
  const size_t size = table_size(file);
  file.insert(file.end(), extra.begin(), extra.end());
  if (in_table) set_table(file, table_address(file), size + extra.size());
  return file;
}

pe_bytes entry_signed() {
  return with_entry(make_image(), maker().entry1.get(), scheme(1, named()));
}

// The maker entry's length is not a multiple of 8, and the table's size leaves out its
// padding, which then follows the table.
pe_bytes entry_signed_with_padding_after_the_table() {
  entry_options o = scheme(1);
  o.records = {text_record(4, u"ab")};
  pe_bytes f = with_entry(make_image(), maker().entry1.get(), o);
  const platform::pe_certificate c = maker_entry_of(f);
  // The table now covers exactly the maker entry, so its padding bytes lie after the table in the
  // file.
  set_table(f, c.offset, c.length);
  return f;
}

pe_bytes trailer_signed(bool with_table) {
  return with_trailer(make_image({.authenticode_entry = with_table}), maker().trailer.get());
}

// A certificate table added to a file signed with a trailer block, as an Authenticode
// signature made later would add it.
pe_bytes table_added(pe_bytes file, const pe_bytes& entry) {
  // The table starts where the file ended, and no padding is inserted before it.
  const size_t address = file.size();
  file.insert(file.end(), entry.begin(), entry.end());
  set_table(file, address, entry.size());
  return file;
}

// A 40-byte entry, an 8-byte header plus 0x20 filler bytes, typed as the Authenticode entry in
// make_image.
pe_bytes authenticode_entry() {
  pe_bytes entry(8, 0);
  entry.insert(entry.end(), 0x20, 0x30);
  put32(entry, 0, static_cast<uint32_t>(entry.size()));
  put16(entry, 4, 0x0200);
  put16(entry, 6, 0x0002);
  return entry;
}

// A signed file rebuilt without the key never verifies once anything the loader maps, or
// anything after the table, escapes the digest.
TEST_F(MakerSignatureTest, CertificateTableMustEndTheFile) {
  // Captured by copy in the lambdas below that append it.
  const pe_bytes code(0x40, 0xCC);
  const VerdictCase cases[] = {
      // The maker's certificate entry.
      {"entry, as signed", [] { return entry_signed(); }, os::kSignatureValid,
       os::kKindEntryScheme1},
      {"entry, zero padding after the table",
       [] { return entry_signed_with_padding_after_the_table(); }, os::kSignatureValid,
       os::kKindEntryScheme1},
      {"entry, table in front of .text with a second maker entry of code",
       [] {
         const pe_bytes f = entry_signed();
         // The table, with the code entry behind it, now sits where .text's raw data began, so
         // .text as mapped starts with the table.
         return table_moved_to(f, text_offset(f), code_entry());
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, table in front of .text",
       [] {
         const pe_bytes f = entry_signed();
         return table_moved_to(f, text_offset(f));
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, table inside .text",
       [] {
         const pe_bytes f = entry_signed();
         return table_moved_to(f, text_offset(f) + 0x100, code_entry());
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, second maker entry of code at the table's end",
       [] { return appended(entry_signed(), code_entry(), true); }, os::kSignatureBroken,
       os::kKindEntryScheme1},
      {"entry, bytes after the table", [=] { return appended(entry_signed(), code, false); },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, bytes after the padding that follows the table",
       [=] { return appended(entry_signed_with_padding_after_the_table(), code, false); },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, table moved off its 8-byte boundary over zero bytes",
       [] {
         pe_bytes f = entry_signed();
         // The file is cut at the table and the table is put back four bytes earlier. The four
         // bytes that preceded it now follow the table, so the table no longer ends the file.
         return table_moved_to(f, table_address(f) - 4);
       },
       os::kSignatureBroken, os::kKindEntryScheme1},
      {"entry, table past the end of the file",
       [] {
         pe_bytes f = entry_signed();
         // The declared size now runs 8 bytes past the end of the file, which is read as no table
         // and so no signature.
         set_table(f, table_address(f), table_size(f) + 8);
         return f;
       },
       os::kNoSignature, -1},
      // The trailer block: the table after it is left out of its digest.
      {"trailer, no table, as signed", [] { return trailer_signed(false); }, os::kSignatureValid,
       os::kKindTrailer},
      {"trailer, table, as signed", [] { return trailer_signed(true); }, os::kSignatureValid,
       os::kKindTrailer},
      {"trailer, table added after signing",
       [] { return table_added(trailer_signed(false), authenticode_entry()); }, os::kSignatureValid,
       os::kKindTrailer},
      {"trailer, bytes after the table",
       [=] { return appended(trailer_signed(true), code, false); }, os::kSignatureBroken,
       os::kKindTrailer},
      {"trailer, table grown over bytes that are no entry",
       [=] { return appended(trailer_signed(true), code, true); }, os::kSignatureBroken,
       os::kKindTrailer},
      {"trailer, bytes after the block",
       [=] { return appended(trailer_signed(false), code, false); }, os::kNoSignature, -1},
      {"trailer, table past the end of the file",
       [] {
         pe_bytes f = trailer_signed(true);
         set_table(f, table_address(f), table_size(f) + 8);
         return f;
       },
       os::kNoSignature, -1},
  };
  expect_verdicts(cases);
}

// --- Layouts only a careless signer makes ---

// A PKCS #1 v1.5 type-1 signature of `data`, made however the file around it lies.
std::vector<uint8_t> type1_signature(EVP_PKEY* key, const std::vector<uint8_t>& data) {
  // The block is as long as the key: 512 bytes for a 4096-bit key. It reads 00 01, then FF bytes,
  // then 00 just before `data`, which fills the end of the block.
  std::vector<uint8_t> block(static_cast<size_t>(EVP_PKEY_get_size(key)), 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[block.size() - data.size() - 1] = 0x00;
  std::copy(data.begin(), data.end(), block.end() - static_cast<std::ptrdiff_t>(data.size()));
  return sign_block(key, block);
}

// File offset of the header of section `index`.
size_t section_header(const pe_bytes& file, size_t index) {
  platform::memory_pe_source source(file);
  platform::pe_image image;
  EXPECT_TRUE(image.open(source));
  const platform::pe_headers& h = image.headers();
  // Section headers are 40 bytes each and end at headers_end. With two sections, index 1 lies at
  // headers_end - 40 and index 0 at headers_end - 80.
  return static_cast<size_t>(h.headers_end - 40 * (h.sections.size() - index));
}

// make_image() whose .data declares only 0x80 bytes of raw data, the file ending there: the
// loader still maps the raw size rounded up to the file alignment.
pe_bytes image_with_short_last_section() {
  pe_bytes f = make_image();
  const size_t data = section_header(f, 1);
  // Offset 16 of a section header is the raw data size, and offset 20 is the raw data's file
  // offset.
  put32(f, data + 16, 0x80);
  // The file now ends exactly 0x80 bytes into .data's raw data.
  f.resize(read32(f, data + 20) + 0x80);
  return f;
}

// A trailer block with an Authenticode entry after it at the file's end, signed in place.
pe_bytes trailer_signed_in_place(pe_bytes f) {
  // Nothing here checks whether the block lands inside mapped bytes. The signature is made over
  // whatever layout `f` has.
  pad_to(f, 8);
  const size_t block = f.size();
  f.resize(block + os::kTrailerSize, 0);
  std::memcpy(&f[block], os::kTrailerHead, 4);
  std::memcpy(&f[block + os::kTrailerTailOffset], os::kTrailerTail, 4);
  put32(f, block + os::kTrailerKeyNumberOffset, os::kTrailerKeyNumber);
  // The table is added before the digest is taken, so the digest covers the final layout with the
  // table after the block.
  f = table_added(f, authenticode_entry());
  platform::memory_pe_source source(f);
  platform::pe_image image;
  EXPECT_TRUE(image.open(source));
  os::sha256_digest digest;
  // The digest needs the block's offset, so the block's bytes must already be in place, with the
  // signature still zero.
  EXPECT_TRUE(os::trailer_digest(image, block, digest));
  std::vector<uint8_t> data(os::kTrailerDigestPrefix.begin(), os::kTrailerDigestPrefix.end());
  data.insert(data.end(), digest.begin(), digest.end());
  const std::vector<uint8_t> signature = type1_signature(maker().trailer.get(), data);
  // The signature fills its slot inside the block, after the digest is taken, so the digest never
  // covers the signature.
  std::copy(signature.begin(), signature.end(),
            f.begin() + static_cast<std::ptrdiff_t>(block + os::kTrailerSignatureOffset));
  return f;
}

// A certificate table of one maker entry (scheme 1, no records) at the file's end, signed in
// place.
pe_bytes entry_signed_in_place(pe_bytes f) {
  pad_to(f, 8);
  const size_t at = f.size();
  // A 268-byte entry: 12 header bytes, then a 256-byte signature, with no records.
  pe_bytes entry(12 + 256, 0);
  put32(entry, 0, static_cast<uint32_t>(entry.size()));
  put16(entry, 4, os::kMakerCertificateRevision);
  put16(entry, 6, os::kMakerCertificateType);
  put16(entry, 8, 1);
  // The signature length counted from offset 8: 4 + 256, so 8 + 260 = 268 bytes.
  put16(entry, 10, 4 + 256);
  f = table_added(f, entry);
  platform::memory_pe_source source(f);
  platform::pe_image image;
  EXPECT_TRUE(image.open(source));
  os::md5_digest digest;
  // An MD5 digest over the entry with no records. The signature at offset 12 is still zero at this
  // point.
  EXPECT_TRUE(os::maker_entry_digest(image, image.certificates().at(0), {}, digest));
  const std::vector<uint8_t> signature =
      type1_signature(maker().entry1.get(), {digest.begin(), digest.end()});
  // table_added placed the table at the padded end, so the entry's signature starts 12 bytes after
  // `at`.
  std::copy(signature.begin(), signature.end(), f.begin() + static_cast<std::ptrdiff_t>(at + 12));
  return f;
}

// Signatures made well over a layout that leaves mapped bytes outside the digest: the
// signature carries, but the file is refused.
TEST_F(MakerSignatureTest, SignaturesOverMappedBytesAreRefused) {
  const VerdictCase cases[] = {
      {"trailer after the sections", [] { return trailer_signed_in_place(make_image()); },
       os::kSignatureValid, os::kKindTrailer},
      {"trailer and table inside the raw data .data declares",
       [] {
         pe_bytes f = make_image();
         // .data now declares 0x800 bytes of raw data. That reaches past the file's end, so the
         // block and table appended next lie inside mapped bytes.
         put32(f, section_header(f, 1) + 16, 0x800);
         return trailer_signed_in_place(f);
       },
       os::kSignatureBroken, os::kKindTrailer},
      {"entry after the sections", [] { return entry_signed_in_place(make_image()); },
       os::kSignatureValid, os::kKindEntryScheme1},
      {"entry in the file alignment's rounding of .data",
       [] { return entry_signed_in_place(image_with_short_last_section()); }, os::kSignatureBroken,
       os::kKindEntryScheme1},
  };
  expect_verdicts(cases);
}

// The signing code puts what it adds past every mapped byte, and signs no file whose table
// the verifier would refuse.
TEST_F(MakerSignatureTest, SignersKeepSignaturesPastMappedBytes) {
  const pe_bytes short_section = image_with_short_last_section();
  // The file ends 0x80 bytes into .data, but mapping runs to the rounded size, 0x200 bytes from
  // .data's raw offset.
  const size_t mapped_end = read32(short_section, section_header(short_section, 1) + 20) + 0x200;
  const pe_bytes trailer = with_trailer(short_section, maker().trailer.get());
  // sign_trailer pads the file up to mapped_end and places the block after it, so the file grows
  // by kTrailerSize past that point.
  EXPECT_EQ(trailer.size(), mapped_end + os::kTrailerSize);
  EXPECT_EQ(verify(trailer).level, os::kSignatureValid);
  const pe_bytes entry = with_entry(short_section, maker().entry1.get());
  EXPECT_EQ(table_address(entry), mapped_end);
  EXPECT_EQ(verify(entry).level, os::kSignatureValid);

  // One file has the junk after its table, the other has the table grown over the junk. Both
  // signers must refuse both files with the same message.
  const pe_bytes junk(0x10, 0xCC);
  const pe_bytes misplaced_tables[] = {
      appended(make_image({.authenticode_entry = true}), junk, false),
      appended(make_image({.authenticode_entry = true}), junk, true),
  };
  for (const pe_bytes& file : misplaced_tables) {
    std::string error;
    // Each signer gets a fresh copy, so the second call sees the original bytes.
    pe_bytes copy = file;
    EXPECT_FALSE(setlet_sign::sign_trailer(copy, maker().trailer.get(), {}, error));
    EXPECT_EQ(error, "the certificate table is damaged or does not end the file");
    copy = file;
    EXPECT_FALSE(setlet_sign::sign_entry(copy, maker().entry1.get(), {}, error));
    EXPECT_EQ(error, "the certificate table is damaged or does not end the file");
  }
  pe_bytes far_section = make_image();
  // A raw data size of 0x100000 runs far past the end of the file.
  put32(far_section, section_header(far_section, 1) + 16, 0x100000);
  std::string error;
  EXPECT_FALSE(setlet_sign::sign_entry(far_section, maker().entry1.get(), {}, error));
  EXPECT_EQ(error, "the headers or sections run past the end of the file");
}

// Entries whose records do not parse are never checked, however well signed.
TEST_F(MakerSignatureTest, MalformedRecordsLeaveTheEntryUnchecked) {
  struct RecordCase {
    const char* name;
    pe_bytes raw;
    int level;
  };
  // Each set of raw records is signed correctly, so any broken level comes from the records
  // failing to parse. The kind stays scheme 1 in every case.
  const RecordCase cases[] = {
      {"none", {}, os::kSignatureValid},
      {"unknown type skipped", {0x33, 0x00, 0x06, 0x00, 0xAA, 0xBB}, os::kSignatureValid},
      {"truncated header", {0x04, 0x00, 0x0A}, os::kSignatureBroken},
      {"length past the entry", {0x04, 0x00, 0x0A, 0x00, 0x41, 0x00}, os::kSignatureBroken},
      {"length below five", {0x33, 0x00, 0x04, 0x00}, os::kSignatureBroken},
      {"text without its zero",
       {0x05, 0x00, 0x08, 0x00, 0x41, 0x00, 0x42, 0x00},
       os::kSignatureBroken},
      {"time record of 10 bytes", {0x09, 0x00, 0x0A, 0x00, 1, 2, 3, 4, 5, 6}, os::kSignatureBroken},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    entry_options options;
    options.raw_records = c.raw;
    const os::file_verdict verdict =
        verify(with_entry(make_image(), maker().entry1.get(), options));
    EXPECT_EQ(verdict.level, c.level);
    EXPECT_EQ(verdict.kind, os::kKindEntryScheme1);
  }
}

// The signature block must be PKCS #1 v1.5 type 1 exactly: 00 01, eight or more FF, 00, data.
TEST_F(MakerSignatureTest, SignatureBlockMustHaveTypeOnePadding) {
  const pe_bytes file = with_entry(make_image(), maker().entry1.get());
  platform::memory_pe_source source(file);
  platform::pe_image image;
  ASSERT_TRUE(image.open(source));
  bool found = false;
  int kind = -1;
  const std::optional<os::maker_entry> entry = os::find_maker_entry(image, found, kind);
  ASSERT_TRUE(entry);
  os::md5_digest digest;
  ASSERT_TRUE(os::maker_entry_digest(image, entry->header, entry->records, digest));

  // The lambda builds 00, type, ff_count FF bytes, an optional 00, then the 16-byte digest, and
  // fills the FF run up to 256 bytes. With a separator that is 19 bytes plus 237 FF; without one,
  // 18 bytes plus 238 FF, so no zero comes before the digest.
  auto block = [&](uint8_t type, size_t ff_count, bool separator) {
    std::vector<uint8_t> b = {0x00, type};
    b.insert(b.end(), ff_count, 0xFF);
    if (separator) b.push_back(0x00);
    b.insert(b.end(), digest.begin(), digest.end());
    b.insert(b.begin() + 2, 256 - b.size(), 0xFF);  // fill the FF run up to the key size
    return b;
  };
  // Changing one byte inside the FF run leaves the length and the separator untouched.
  std::vector<uint8_t> broken_run = block(1, 0, true);
  broken_run[5] = 0xFE;
  std::vector<uint8_t> late_zero = block(1, 0, true);
  late_zero[1] = 0x01;
  // Bytes 2 to 8 are FF, byte 9 is zero, and the FF bytes after it plus the digest then make 246
  // bytes of data.
  std::fill(late_zero.begin() + 2, late_zero.begin() + 9, 0xFF);
  late_zero[9] = 0x00;  // a separator after seven FF: the rest is not the digest
  struct PaddingCase {
    const char* name;
    std::vector<uint8_t> block;
    int level;
  };
  const PaddingCase cases[] = {
      {"well formed", block(1, 0, true), os::kSignatureValid},
      {"block type 2", block(2, 0, true), os::kSignatureBroken},
      {"FF run broken", broken_run, os::kSignatureBroken},
      {"no separator", block(1, 0, false), os::kSignatureBroken},
      {"seven FF", late_zero, os::kSignatureBroken},
  };
  for (const PaddingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.block.size(), 256u);
    // A raw signature of the whole 256-byte block with the 2048-bit entry1 key, written over the
    // entry's signature at offset 12.
    const std::vector<uint8_t> signature = sign_block(maker().entry1.get(), c.block);
    ASSERT_EQ(signature.size(), 256u);
    pe_bytes f = file;
    std::copy(signature.begin(), signature.end(), f.begin() + entry->header.offset + 12);
    EXPECT_EQ(verify(f).level, c.level);
  }
}

TEST_F(MakerSignatureTest, FilesThatCannotBeReadAreNotOk) {
  ScratchDir dir;
  const pe_bytes signed_file = with_trailer(make_image(), maker().trailer.get());
  const std::string good =
      dir.write("good.exe", std::string(signed_file.begin(), signed_file.end()));
  const std::string text = dir.write("notes.txt", "MZ but nothing else");
  struct FileCase {
    std::string path;
    bool ok;
    int level;
  };
  // Only the well-signed file is ok. A file that is not a PE file, a missing file and a folder all
  // answer not ok at kNoSignature.
  const FileCase cases[] = {
      {good, true, os::kSignatureValid},
      {text, false, os::kNoSignature},
      {dir.file("missing.exe"), false, os::kNoSignature},
      {dir.path().string(), false, os::kNoSignature},  // a folder
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.path);
    const os::file_verdict verdict = os::verify_file(std::u16string(c.path.begin(), c.path.end()));
    EXPECT_EQ(verdict.ok, c.ok);
    EXPECT_EQ(verdict.level, c.level);
    // verifies() holds for kSignatureExpired and every level above it, so an expired signature
    // still verifies.
    EXPECT_EQ(verdict.verifies(), c.level >= os::kSignatureExpired);
  }
}

// Truncating a signed file anywhere never passes, and never reads past its end.
TEST_F(MakerSignatureTest, TruncatedFilesNeverVerify) {
  const pe_bytes signed_files[] = {
      with_trailer(make_image(), maker().trailer.get()),
      with_entry(make_image(), maker().entry1.get(), scheme(1, named())),
  };
  for (const pe_bytes& file : signed_files) {
    // 37 is 5 more than a multiple of 8, so the cuts land at every offset modulo 8 within each run
    // of eight steps.
    for (size_t cut = 1; cut < file.size(); cut += 37) {
      const pe_bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(verify(part).verifies()) << cut;
    }
  }
}

TEST(SigningKeys, ASettingThatCannotBeReadLeavesNoKeyInForce) {
  const pe_bytes file = with_trailer(make_image(), maker().trailer.get());
  ScratchDir dir;
  // A setting that names two keys is not read as a key file, just as a missing file is not.
  const std::string two_keys = dir.write(
      "two.pem", pem_of(maker().trailer.get(), false) + pem_of(maker().entry1.get(), false));
  for (const std::string& setting : {dir.file("missing.pem"), two_keys}) {
    KeysSetting keys(setting);
    // With no key in force, a test-signed trailer is broken rather than valid.
    EXPECT_EQ(verify(file).level, os::kSignatureBroken) << setting;
  }
  KeysSetting keys(test_keys::get().public_file);
  EXPECT_EQ(verify(file).level, os::kSignatureValid);
}

TEST(SigningKeys, BuiltInKeysHaveTheSizesOfTheirFormats) {
  os::signing_keys keys;
  ASSERT_TRUE(keys.parse(os::builtin_signing_keys_pem()));
  ASSERT_NE(keys.get(os::key_role::trailer), nullptr);
  EXPECT_EQ(keys.get(os::key_role::trailer)->bits(), 4096u);
  ASSERT_NE(keys.get(os::key_role::entry_scheme1), nullptr);
  EXPECT_EQ(keys.get(os::key_role::entry_scheme1)->bits(), 2048u);
  ASSERT_NE(keys.get(os::key_role::entry_schemes23), nullptr);
  EXPECT_EQ(keys.get(os::key_role::entry_schemes23)->bits(), 2048u);
  ASSERT_NE(keys.get(os::key_role::resource), nullptr);
  EXPECT_EQ(keys.get(os::key_role::resource)->bits(), 1024u);
  // A file signed with a key of our own does not verify with the maker's keys.
  EXPECT_EQ(verify(with_trailer(make_image(), maker().trailer.get())).level, os::kSignatureBroken);
}

// --- setlet-sign ---

std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessResult run_sign(const std::string& args) {
  // Output and errors are merged into one text. The program path is quoted, but `args` goes to the
  // shell as given.
  return run_command(shell_quote(SETLET_SIGN_BIN) + " " + args + " 2>&1");
}

TEST_F(MakerSignatureTest, SignToolWritesEachFormat) {
  ScratchDir dir;
  const key_set& k = maker();
  const std::string trailer_key = dir.write("trailer.pem", pem_of(k.trailer.get(), true));
  const std::string entry_key = dir.write("entry23.pem", pem_of(k.entry23.get(), true));
  const std::string resource_key = dir.write("resource.pem", pem_of(k.resource.get(), true));
  const pe_bytes plain = make_image({.signature_resource = true});
  const std::string plain_text(plain.begin(), plain.end());
  struct ToolCase {
    std::string args;
    int level;
    int kind;
  };
  // The target file is rewritten for each case. It carries the 128-byte resource, so the resource
  // format has somewhere to write.
  const ToolCase cases[] = {
      {"trailer --key " + trailer_key + " --name setup.exe --time 1000", os::kSignatureValid,
       os::kKindTrailer},
      {"entry --scheme 2 --key " + entry_key + " --text 4=Tarn --signed-at 1000",
       os::kSignatureValid, os::kKindEntryScheme2},
      {"entry --scheme 3 --key " + entry_key + " --valid-until " + std::to_string(kYear2001),
       os::kSignatureExpired, os::kKindEntryScheme3},
      {"resource --key " + resource_key, os::kSignatureValid, os::kKindResource},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.args);
    // Each case signs a fresh copy of the plain image, so no signature from an earlier case
    // remains.
    const std::string file = dir.write("target.exe", plain_text);
    const ProcessResult result = run_sign(c.args + " " + shell_quote(file));
    EXPECT_EQ(result.exit_code, 0) << result.out;
    const std::string out = read_host_file(file);
    const os::file_verdict verdict = verify(pe_bytes(out.begin(), out.end()));
    EXPECT_EQ(verdict.level, c.level);
    EXPECT_EQ(verdict.kind, c.kind);
  }
  // --output leaves the input alone.
  const std::string input = dir.write("input.exe", plain_text);
  const std::string output = dir.file("output.exe");
  // The output path is not quoted, so the scratch path must contain no shell-special characters.
  const ProcessResult result =
      run_sign("trailer --key " + trailer_key + " --output " + output + " " + input);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(read_host_file(input), plain_text);
  const std::string out = read_host_file(output);
  EXPECT_EQ(verify(pe_bytes(out.begin(), out.end())).level, os::kSignatureValid);
}

// A file signed in place keeps its permission bits; a new output gets the usual ones.
TEST_F(MakerSignatureTest, SignToolKeepsTheModeOfTheFileItReplaces) {
  ScratchDir dir;
  const std::string key = dir.write("trailer.pem", pem_of(maker().trailer.get(), true));
  const pe_bytes plain = make_image();
  const std::string file = dir.write("private.exe", std::string(plain.begin(), plain.end()));
  // 0600 here and 0751 below make two distinct modes, each of which the tool must keep.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ProcessResult result = run_sign("trailer --key " + key + " " + shell_quote(file));
  ASSERT_EQ(result.exit_code, 0) << result.out;
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string script = dir.write("tool.exe", std::string(plain.begin(), plain.end()));
  ASSERT_EQ(::chmod(script.c_str(), 0751), 0);
  result = run_sign("trailer --key " + key + " " + shell_quote(script));
  ASSERT_EQ(result.exit_code, 0) << result.out;
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(MakerSignatureTest, SignToolReportsErrorsAndLeavesTheFileAlone) {
  ScratchDir dir;
  const std::string trailer_key = dir.write("trailer.pem", pem_of(maker().trailer.get(), true));
  const std::string entry_key = dir.write("entry.pem", pem_of(maker().entry1.get(), true));
  const std::string resource_key = dir.write("resource.pem", pem_of(maker().resource.get(), true));
  const pe_bytes plain = make_image();
  const std::string plain_text(plain.begin(), plain.end());
  const std::string file = dir.write("target.exe", plain_text);
  const std::string text = dir.write("notes.txt", "hello");
  struct ErrorCase {
    std::string args;
    int exit_code;
    std::string message;
  };
  // Exit code 2 marks a command line that is not understood. Exit code 1 marks input that cannot
  // be read, keys of the wrong kind or a file that cannot be signed.
  const ErrorCase cases[] = {
      {"", 2, "FORMAT and FILE are needed"},
      {"stamp --key " + trailer_key + " " + file, 2, "unknown format stamp"},
      {"trailer " + file, 2, "--key is needed"},
      {"entry --scheme 4 --key " + entry_key + " " + file, 2, "--scheme is 1, 2 or 3"},
      {"entry --text 9=x --key " + entry_key + " " + file, 2, "TYPE 4 to 7"},
      {"entry --valid-until soon --key " + entry_key + " " + file, 2, "wants a number"},
      {"trailer --frobnicate " + file, 2, "unknown option --frobnicate"},
      {"trailer --key " + dir.file("none.pem") + " " + file, 1,
       "cannot read " + dir.file("none.pem") + ": No such file or directory"},
      {"trailer --key " + trailer_key + " " + dir.file("none.exe"), 1,
       "cannot read " + dir.file("none.exe") + ": No such file or directory"},
      {"trailer --key " + text + " " + file, 1, "no PEM private key"},
      {"trailer --key " + trailer_key + " " + text, 1, "not a PE file"},
      {"trailer --key " + entry_key + " " + file, 1, "needs a 4096-bit RSA key"},
      {"resource --key " + entry_key + " " + file, 1, "needs a 1024-bit RSA key"},
      {"resource --key " + resource_key + " " + file, 1, "no 128-byte RT_RCDATA resource 4011"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.args);
    const ProcessResult result = run_sign(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // rfind with position 0 returning 0 means the output starts with the tool's name prefix.
    EXPECT_EQ(result.out.rfind("setlet-sign: ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    EXPECT_EQ(read_host_file(file), plain_text);
  }
  const ProcessResult help = run_sign("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: setlet-sign FORMAT"), std::string::npos);
  const ProcessResult version = run_sign("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("setlet-sign ", 0), 0u);
}

}  // namespace
}  // namespace setlet_test
