// The PE reader on images made by the test builder: well-formed PE32 and PE32+ images, every
// possible truncation, hostile offsets and sizes, and resource trees that loop or go deep.
#include "platform/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/pe_builder.h"

namespace setlet_test {
namespace {

using platform::pe_image;
using platform::resource_key;

// An image with sections, several resources (named and numbered, two languages) and two
// certificate-table entries.
pe_bytes full_image(bool pe32_plus, pe_layout* layout) {
  // Two sections are given; the expectations below count a third, .rsrc, made from the resources.
  pe_builder b;
  b.pe32_plus = pe32_plus;
  b.sections.push_back({".text", pe_bytes(0x300, 0x90), 0x60000020});
  b.sections.push_back({".data", pe_bytes(0x20, 0x11)});
  version_contents contents;
  contents.file_version[0] = 7;
  // 65535 fills a whole 16-bit half, so file_version_ms must be (7 << 16) | 65535.
  contents.file_version[1] = 65535;
  contents.file_version[2] = 0;
  contents.file_version[3] = 12;
  b.resources.push_back({resource_key::of_id(platform::kResourceVersion), resource_key::of_id(1), 0,
                         version_resource(contents)});
  // The 0x0804 entry is added before 0x0409, so the sorted language list and the default pick
  // below cannot come from insertion order.
  b.resources.push_back({resource_key::of_id(platform::kResourceRcData), resource_key::of_id(101),
                         0x0804, pe_bytes(128, 0xAB)});
  b.resources.push_back({resource_key::of_id(platform::kResourceRcData), resource_key::of_id(101),
                         0x0409, pe_bytes(3, 0x01)});
  b.resources.push_back({resource_key::of_name(u"CUSTOM"), resource_key::of_name(u"PAYLOAD"),
                         0x0409, pe_bytes{'h', 'i'}});
  // A 13-byte payload gives an entry length of 8 + 13 = 21.
  b.certificates.push_back({0x0200, 0x0002, pe_bytes(13, 0x30)});
  b.certificates.push_back({0x0100, 0xF000, pe_bytes(24, 0x00)});
  return b.build(layout);
}

// The file offset of the resource data entry whose data lies at `data_offset`.
size_t find_data_entry(const pe_bytes& b, const pe_layout& l, size_t data_offset) {
  // Maps the data's file offset to its RVA through the resource section's RVA-to-offset
  // difference. The scan then walks 4-byte steps from the root up to the data, looking for the
  // dword that holds that RVA, which is the data entry's first field.
  const uint32_t rva = l.resource_rva + static_cast<uint32_t>(data_offset - l.resource_offset);
  for (size_t at = l.resource_offset; at + 4 <= data_offset; at += 4)
    if (read32(b, at) == rva) return at;
  // If no entry is found, the test is failed and the root offset is returned, so the caller still
  // writes inside the image.
  ADD_FAILURE() << "no data entry for offset " << data_offset;
  return l.resource_offset;
}

struct opened {
  // source is declared before image and is built first, so open in the body receives a source that
  // already exists.
  explicit opened(const pe_bytes& bytes) : source(bytes) { ok = image.open(source); }
  platform::memory_pe_source source;
  pe_image image;
  bool ok = false;
};

// The parameter is true for PE32+ and false for PE32.
class PeImageFormats : public ::testing::TestWithParam<bool> {};

TEST_P(PeImageFormats, ReadsHeadersSectionsCertificatesAndResources) {
  const bool plus = GetParam();
  pe_layout layout;
  const pe_bytes bytes = full_image(plus, &layout);
  opened pe(bytes);
  ASSERT_TRUE(pe.ok);
  const platform::pe_headers& h = pe.image.headers();
  EXPECT_EQ(h.is_pe32_plus(), plus);
  EXPECT_EQ(h.pe_offset, layout.pe_offset);
  EXPECT_EQ(h.subsystem, 2);
  EXPECT_EQ(h.checksum_offset, layout.checksum_offset);
  EXPECT_EQ(h.security_entry_offset, layout.security_entry_offset);
  EXPECT_EQ(h.headers_end, layout.headers_end);
  ASSERT_EQ(h.sections.size(), 3u);
  EXPECT_EQ(h.sections[0].name, ".text");
  EXPECT_EQ(h.sections[2].name, ".rsrc");

  // An RVA 4 bytes into .data maps to 4 bytes past that section's raw data.
  EXPECT_EQ(pe.image.rva_to_offset(h.sections[1].virtual_address + 4, 4),
            layout.section_offsets[1] + 4);
  EXPECT_EQ(pe.image.rva_to_offset(0x40, 4), 0x40u);  // inside the headers
  // .data has 0x20 raw bytes, so 2 bytes at +0x1F would end one byte past it, and the lookup
  // fails.
  EXPECT_FALSE(pe.image.rva_to_offset(h.sections[1].virtual_address + 0x1F, 2));  // past .data
  EXPECT_EQ(pe.image.resource_root_offset(), layout.resource_offset);

  bool complete = false;
  const std::vector<platform::pe_certificate> certs = pe.image.certificates(&complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0].offset, layout.certificate_entry_offsets[0]);
  // The length counts the 8-byte entry header plus the 13 payload bytes.
  EXPECT_EQ(certs[0].length, 8u + 13u);
  EXPECT_EQ(certs[0].type, 0x0002);
  EXPECT_EQ(certs[1].offset, layout.certificate_entry_offsets[1]);
  EXPECT_EQ(certs[1].revision, 0x0100);
  EXPECT_EQ(certs[1].type, 0xF000);

  const std::optional<platform::version_info> info = platform::read_version_info(pe.image);
  ASSERT_TRUE(info && info->fixed);
  EXPECT_EQ(info->fixed->file_version_ms, (7u << 16) | 65535u);
  EXPECT_EQ(info->fixed->file_version_ls, 12u);
  ASSERT_EQ(info->string_tables.size(), 1u);
  EXPECT_EQ(info->string_tables[0].key, u"040904b0");
  ASSERT_EQ(info->string_tables[0].strings.size(), 2u);
  EXPECT_EQ(info->string_tables[0].strings[0].first, u"CompanyName");
  EXPECT_EQ(info->string_tables[0].strings[0].second, u"Setlet Tests");
  // The translation holds the same language and code page as the key "040904b0", with its two
  // 16-bit halves swapped.
  EXPECT_EQ(info->translations, std::vector<uint32_t>{0x04B00409});
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeImageFormats, ::testing::Bool());

TEST(PeImage, FindsResourcesByIdNameAndLanguage) {
  const pe_bytes bytes = full_image(false, nullptr);
  opened pe(bytes);
  ASSERT_TRUE(pe.ok);
  const resource_key rcdata = resource_key::of_id(platform::kResourceRcData);
  // The languages come back in ascending order.
  EXPECT_EQ(pe.image.resource_languages(rcdata, resource_key::of_id(101)),
            (std::vector<uint16_t>{0x0409, 0x0804}));
  std::vector<uint8_t> data;
  auto first = pe.image.find_resource(rcdata, resource_key::of_id(101));
  ASSERT_TRUE(first);
  // With no language given, the lowest one, 0x0409, is chosen.
  EXPECT_EQ(first->language, 0x0409);
  auto chinese = pe.image.find_resource(rcdata, resource_key::of_id(101), 0x0804);
  ASSERT_TRUE(chinese && pe.image.read_resource(*chinese, data));
  EXPECT_EQ(data, pe_bytes(128, 0xAB));
  EXPECT_FALSE(pe.image.find_resource(rcdata, resource_key::of_id(101), 0x0407));
  EXPECT_FALSE(pe.image.find_resource(rcdata, resource_key::of_id(102)));

  // Names compare without regard to case.
  auto named =
      pe.image.find_resource(resource_key::of_name(u"custom"), resource_key::of_name(u"Payload"));
  ASSERT_TRUE(named && pe.image.read_resource(*named, data));
  EXPECT_EQ(data, (pe_bytes{'h', 'i'}));
  // The data is 128 bytes, so a limit of 127 makes the read fail.
  EXPECT_FALSE(pe.image.read_resource(*chinese, data, 127));  // over the caller's limit

  const std::vector<platform::resource_entry> all = pe.image.all_resources();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].type.is_id);  // named types are listed first
  EXPECT_EQ(all[0].name.name, u"PAYLOAD");
  // The argument caps how many entries are listed.
  EXPECT_EQ(pe.image.all_resources(2).size(), 2u);
}

TEST(PeImage, VersionResourcePrefersNameOneAndNeutralLanguage) {
  pe_builder b;
  version_contents other;
  other.file_version[0] = 9;
  version_contents wanted;
  wanted.file_version[0] = 5;
  const resource_key version = resource_key::of_id(platform::kResourceVersion);
  // The name 2 and name 1/0x0409 entries are added first, so the version read must pick name 1
  // with language 0 on purpose, not by position.
  b.resources.push_back({version, resource_key::of_id(2), 0, version_resource(other)});
  b.resources.push_back({version, resource_key::of_id(1), 0x0409, version_resource(other)});
  b.resources.push_back({version, resource_key::of_id(1), 0, version_resource(wanted)});
  const pe_bytes bytes = b.build();
  opened pe(bytes);
  ASSERT_TRUE(pe.ok);
  auto info = platform::read_version_info(pe.image);
  ASSERT_TRUE(info && info->fixed);
  EXPECT_EQ(info->fixed->file_version_ms >> 16, 5u);
}

// Cutting the file anywhere never makes the reader read past the cut or report what lies
// behind it.
TEST(PeImage, EveryTruncationIsHandled) {
  for (bool plus : {false, true}) {
    pe_layout layout;
    const pe_bytes full = full_image(plus, &layout);
    // Where the version data ends; a cut at or past this point leaves it whole.
    const size_t version_end = layout.resource_data_offsets[0] + version_resource({}).size();
    // The certificate table ends the file, so any cut shorter than the full image loses both
    // entries.
    const size_t certificates_end = full.size();
    for (size_t cut = 0; cut <= full.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + (plus ? " (PE32+)" : " (PE32)"));
      const pe_bytes bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
      opened pe(bytes);
      // The image opens exactly when the headers are complete.
      ASSERT_EQ(pe.ok, cut >= layout.headers_end);
      if (!pe.ok) continue;
      EXPECT_EQ(platform::read_version_info(pe.image).has_value(), cut >= version_end);
      EXPECT_EQ(pe.image.certificates().size(), cut >= certificates_end ? 2u : 0u);
      // The result is not checked; the call only has to walk the cut tree without reading past the
      // end.
      pe.image.all_resources();
    }
  }
}

// A hostile change to a well-formed image, and what the reader must make of it.
struct hostile_case {
  const char* name;
  // Damages the fresh image; the layout gives the offsets of the fields to change.
  std::function<void(pe_bytes&, const pe_layout&)> change;
  bool opens;
  bool has_version;
  size_t certificates;
};

TEST(PeImage, HostileOffsetsAndSizesAreRefused) {
  // Each data directory entry is 8 bytes, so the resource entry lies at index times 8 from the
  // first directory.
  const size_t kResourceSlot = 8 * platform::kResourceDirectory;
  const hostile_case cases[] = {
      {"no MZ", [](pe_bytes& b, const pe_layout&) { b[0] = 'Z'; }, false, false, 0},
      {"e_lfanew far past the end",
       [](pe_bytes& b, const pe_layout&) { put32(b, 0x3C, 0xFFFFFFF0); }, false, false, 0},
      {"e_lfanew at the last bytes",
       [](pe_bytes& b, const pe_layout&) { put32(b, 0x3C, static_cast<uint32_t>(b.size() - 2)); },
       false, false, 0},
      {"no PE signature", [](pe_bytes& b, const pe_layout& l) { b[l.pe_offset + 1] = 'X'; }, false,
       false, 0},
      {"unknown optional header magic",
       [](pe_bytes& b, const pe_layout& l) { put16(b, l.optional_header_offset, 0x107); }, false,
       false, 0},
      {"optional header too small",
       [](pe_bytes& b, const pe_layout& l) { put16(b, l.pe_offset + 20, 64); }, false, false, 0},
      {"optional header past the end",
       [](pe_bytes& b, const pe_layout& l) { put16(b, l.pe_offset + 20, 0xFFFF); }, false, false,
       0},
      {"too many sections",
       [](pe_bytes& b, const pe_layout& l) { put16(b, l.pe_offset + 6, 0xFFFF); }, false, false, 0},
      {"huge directory count is clipped",
       [](pe_bytes& b, const pe_layout& l) { put32(b, l.directories_offset - 4, 0xFFFFFFFF); },
       true, true, 2},
      {"few directories: no security or resource entry",
       [](pe_bytes& b, const pe_layout& l) { put32(b, l.directories_offset - 4, 2); }, true, false,
       0},
      {"resource section raw data far away",
       [](pe_bytes& b, const pe_layout& l) {
         // Section headers are 40 bytes; index 2 is .rsrc, and +20 is its PointerToRawData.
         put32(b, l.section_table_offset + 2 * 40 + 20, 0xFFFFFE00);
       },
       true, false, 2},
      {"resource section raw size past the end",
       [](pe_bytes& b, const pe_layout& l) {
         // +16 is SizeOfRawData and +8 is VirtualSize; the version is still expected to be read.
         put32(b, l.section_table_offset + 2 * 40 + 16, 0x7FFFFFFF);
         put32(b, l.section_table_offset + 2 * 40 + 8, 0);
       },
       true, true, 2},
      {"resource root outside every section",
       [=](pe_bytes& b, const pe_layout& l) {
         // An RVA that no section covers, so the resource tree cannot be found.
         put32(b, l.directories_offset + kResourceSlot, 0x7FFF0000);
       },
       true, false, 2},
      {"resource root at the top of the address space",
       [=](pe_bytes& b, const pe_layout& l) {
         put32(b, l.directories_offset + kResourceSlot, 0xFFFFFFF8);
       },
       true, false, 2},
      {"huge item counts in the root directory",
       [](pe_bytes& b, const pe_layout& l) {
         // +12 and +14 are the named and id item counts in the 16-byte directory header.
         put16(b, l.resource_offset + 12, 0xFFFF);
         put16(b, l.resource_offset + 14, 0xFFFF);
       },
       true, false, 2},
      {"version data size past the end",
       [](pe_bytes& b, const pe_layout& l) {
         // The version resource's data entry is the first one after the directories.
         const size_t entry = find_data_entry(b, l, l.resource_data_offsets[0]);
         // +4 in a data entry is the data's size; +0 is its RVA.
         put32(b, entry + 4, 0xFFFFFFF0);
       },
       true, false, 2},
      {"version data at a wild address",
       [](pe_bytes& b, const pe_layout& l) {
         const size_t entry = find_data_entry(b, l, l.resource_data_offsets[0]);
         put32(b, entry, 0xFFFFFFF0);
       },
       true, false, 2},
      {"version block length zero",
       [](pe_bytes& b, const pe_layout& l) { put16(b, l.resource_data_offsets[0], 0); }, true,
       false, 2},
      {"security table past the end",
       [](pe_bytes& b, const pe_layout& l) { put32(b, l.security_entry_offset + 4, 0x10000); },
       true, true, 0},
      {"security table wrapping around",
       [](pe_bytes& b, const pe_layout& l) {
         // 0xFFFFFFF8 + 0x10 wraps in 32 bits to 8, so an unchecked end would appear to lie before
         // the start.
         put32(b, l.security_entry_offset, 0xFFFFFFF8);
         put32(b, l.security_entry_offset + 4, 0x10);
       },
       true, true, 0},
      {"security table inside the headers",
       [](pe_bytes& b, const pe_layout& l) { put32(b, l.security_entry_offset, 0x40); }, true, true,
       0},
      {"certificate length zero",
       [](pe_bytes& b, const pe_layout& l) { put32(b, l.certificate_entry_offsets[0], 0); }, true,
       true, 0},
      {"second certificate longer than the table",
       [](pe_bytes& b, const pe_layout& l) {
         // With the second entry refused, the first one is still reported.
         put32(b, l.certificate_entry_offsets[1], 0x7FFFFFFF);
       },
       true, true, 1},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.name);
    pe_layout layout;
    // Every case starts from a fresh PE32 image, so one case's damage never carries into another.
    pe_bytes bytes = full_image(false, &layout);
    c.change(bytes, layout);
    opened pe(bytes);
    ASSERT_EQ(pe.ok, c.opens);
    if (!pe.ok) continue;
    auto info = platform::read_version_info(pe.image);
    EXPECT_EQ(info && info->fixed, c.has_version);
    EXPECT_EQ(pe.image.certificates().size(), c.certificates);
    pe.image.all_resources();
  }
}

TEST(PeImage, CertificateTableStopsAfter256Entries) {
  pe_builder b;
  // 300 default entries are more than the reader will return.
  b.certificates.assign(300, pe_certificate_entry{});
  const pe_bytes bytes = b.build();
  opened pe(bytes);
  ASSERT_TRUE(pe.ok);
  bool complete = true;
  EXPECT_EQ(pe.image.certificates(&complete).size(), platform::kMaxCertificates);
  EXPECT_FALSE(complete);
}

// Where a certificate table may lie: on an 8-byte boundary past everything the loader maps,
// covered exactly by its entries, with at most zero padding after it.
TEST(PeImage, CertificateTableMustEndTheFile) {
  // Entries of 21 bytes, each padded to 24; the builder's table includes the last padding.
  const auto build = [](pe_layout& layout) {
    pe_builder b;
    b.sections.push_back({".text", pe_bytes(0x300, 0x90), 0x60000020});
    b.sections.push_back({".data", pe_bytes(0x20, 0x11)});
    b.certificates.push_back({0x0200, 0x0002, pe_bytes(13, 0x30)});
    b.certificates.push_back({0x0100, 0xF000, pe_bytes(13, 0x31)});
    return b.build(&layout);
  };
  // The second section header lies 1 * 40 bytes into the section table.
  const size_t kData = 40;  // the second section header
  struct placement_case {
    const char* name;
    std::function<void(pe_bytes&, const pe_layout&)> change;
    bool ends_file;
    int64_t mapped_end_from_table;  // where mapped_end() lies from the table's start
  };
  const placement_case cases[] = {
      {"as built", [](pe_bytes&, const pe_layout&) {}, true, 0},
      {"last entry's padding after the table",
       [](pe_bytes& b, const pe_layout& l) { put32(b, l.security_entry_offset + 4, 45); }, true, 0},
      {"nonzero padding after the table",
       [](pe_bytes& b, const pe_layout& l) {
         put32(b, l.security_entry_offset + 4, 45);
         // The last padding byte is made nonzero.
         b.back() = 1;
       },
       false, 0},
      {"zero bytes after the table's padding",
       [](pe_bytes& b, const pe_layout&) { b.resize(b.size() + 8); }, false, 0},
      {"table grown over bytes that are no entry",
       [](pe_bytes& b, const pe_layout& l) {
         b.resize(b.size() + 8);
         // 56 = 48 + 8, so the table claims 8 bytes that hold no entry.
         put32(b, l.security_entry_offset + 4, 56);
       },
       false, 0},
      {"last section's raw data over the table",
       [=](pe_bytes& b, const pe_layout& l) {
         // .data's raw data starts 0x200 before the table, so a raw size of 0x400 ends at the
         // table + 0x200.
         put32(b, l.section_table_offset + kData + 16, 0x400);
       },
       false, 0x200},
      {"unaligned raw size, rounded to the file alignment",
       [=](pe_bytes& b, const pe_layout& l) {
         // With a file alignment of 0x200, 0x20 rounds up to 0x200 and ends exactly at the table.
         put32(b, l.section_table_offset + kData + 16, 0x20);
       },
       true, 0},
      {"file alignment 0x1000 rounds the last section over the table",
       [](pe_bytes& b, const pe_layout& l) { put32(b, l.optional_header_offset + 36, 0x1000); },
       false, 0xE00},
      {"file alignment no power of two: sizes are not rounded",
       [=](pe_bytes& b, const pe_layout& l) {
         // 0x300 is no power of two, so the raw size stays 0x20 and ends at -0x200 + 0x20 from the
         // table.
         put32(b, l.optional_header_offset + 36, 0x300);
         put32(b, l.section_table_offset + kData + 16, 0x20);
       },
       true, 0x20 - 0x200},
      {"SizeOfHeaders over the table",
       [](pe_bytes& b, const pe_layout& l) {
         // +60 in the PE32 optional header is SizeOfHeaders; setting it to 8 past the table moves
         // the mapped end there.
         put32(b, l.optional_header_offset + 60, static_cast<uint32_t>(l.certificate_offset + 8));
       },
       false, 8},
      {"no table",
       [](pe_bytes& b, const pe_layout& l) {
         // Without a table, the mapped end still lies where the table used to start.
         put32(b, l.security_entry_offset, 0);
         put32(b, l.security_entry_offset + 4, 0);
       },
       false, 0},
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(c.name);
    pe_layout layout;
    pe_bytes bytes = build(layout);
    c.change(bytes, layout);
    opened pe(bytes);
    ASSERT_TRUE(pe.ok);
    // Compared as signed values because the expected end may lie before the table's start.
    EXPECT_EQ(static_cast<int64_t>(pe.image.mapped_end()),
              static_cast<int64_t>(layout.certificate_offset) + c.mapped_end_from_table);
    EXPECT_EQ(pe.image.certificate_table_ends_file(), c.ends_file);
  }
}

// Resource directories are walked through three levels only: an item that points back to the
// root, or to a directory where a data entry belongs, never starts another level, and a tree
// whose every directory is the root's own huge item list ends within the walk's budget.
TEST(PeImage, LoopingAndDeepResourceDirectoriesEnd) {
  pe_builder b;
  b.resources.push_back({resource_key::of_id(platform::kResourceVersion), resource_key::of_id(1), 0,
                         version_resource({})});
  pe_layout layout;
  pe_bytes image = b.build(&layout);
  const size_t root = layout.resource_offset;

  // The language item points to a directory (the root) instead of a data entry.
  pe_bytes language_loop = image;
  // The root's first item starts at +16, after the directory header, and its offset field is at
  // +4. The high bit marks a subdirectory and is masked off, leaving an offset from the root.
  const uint32_t type_dir = read32(language_loop, root + 16 + 4) & 0x7FFFFFFF;
  const uint32_t name_dir = read32(language_loop, root + type_dir + 16 + 4) & 0x7FFFFFFF;
  // A subdirectory flag with offset 0 makes the language item point at the root, where a data
  // entry belongs.
  put32(language_loop, root + name_dir + 16 + 4, 0x80000000u);
  {
    opened pe(language_loop);
    ASSERT_TRUE(pe.ok);
    EXPECT_FALSE(platform::read_version_info(pe.image));
    EXPECT_TRUE(pe.image.all_resources().empty());
  }

  // The root lists 0x2000 version types, each pointing back at the root itself.
  pe_builder big;
  // 16 bytes of header plus 0x2000 items of 8 bytes each.
  big.sections.push_back({".rsrc", pe_bytes(16 + 8 * 0x2000, 0)});
  pe_layout big_layout;
  pe_bytes looping = big.build(&big_layout);
  const size_t at = big_layout.section_offsets[0];
  // +14 is the id item count.
  put16(looping, at + 14, 0x2000);
  for (size_t i = 0; i < 0x2000; ++i) {
    put32(looping, at + 16 + 8 * i, platform::kResourceVersion);
    // Each item is a subdirectory at offset 0, which is the root itself.
    put32(looping, at + 16 + 8 * i + 4, 0x80000000u);
  }
  // Points the resource data directory at kSectionAlignment, where the test expects the single
  // section's data to be mapped.
  put32(looping, big_layout.directories_offset + 8 * platform::kResourceDirectory,
        pe_builder::kSectionAlignment);
  {
    opened pe(looping);
    ASSERT_TRUE(pe.ok);
    EXPECT_TRUE(pe.image.all_resources().empty());
    EXPECT_FALSE(platform::read_version_info(pe.image));
    // The version type resolves to the root, so its 0x2000 items are listed once as names.
    EXPECT_EQ(pe.image.resource_names(resource_key::of_id(platform::kResourceVersion)).size(),
              0x2000u);
  }
}

TEST(VersionInfo, MalformedBlocksEndTheirParentOnly) {
  version_contents contents;
  contents.strings = {{u"A", u"1"}, {u"B", u"2"}, {u"C", u"3"}};
  const pe_bytes good = version_resource(contents);
  platform::version_info info;
  ASSERT_TRUE(platform::parse_version_info(good, info));
  ASSERT_EQ(info.string_tables.at(0).strings.size(), 3u);

  // Find the block of string "B" and break its length: "A" is kept, "B" and "C" are not,
  // and the translations that follow in another block are still read.
  const std::u16string key = u"B";
  size_t b_at = 0;
  // A string block has a 6-byte header before its UTF-16 key, so a match of "B" and a UTF-16 NUL
  // gives the block start 6 bytes earlier.
  for (size_t i = 6; i + 4 <= good.size(); i += 2)
    if (good[i] == 'B' && good[i + 1] == 0 && good[i + 2] == 0 && good[i + 3] == 0) b_at = i - 6;
  ASSERT_NE(b_at, 0u);
  // Length 0 and length 5 are both too short to hold the header and key.
  for (uint16_t bad_length : {uint16_t{0}, uint16_t{5}}) {
    pe_bytes broken = good;
    put16(broken, b_at, bad_length);
    ASSERT_TRUE(platform::parse_version_info(broken, info));
    ASSERT_EQ(info.string_tables.size(), 1u);
    EXPECT_EQ(info.string_tables[0].strings.size(), 1u);
    // The translations come from a sibling block, so damage inside one string block leaves them in
    // place.
    EXPECT_EQ(info.translations, std::vector<uint32_t>{0x04B00409});
  }

  const struct {
    const char* name;
    pe_bytes bytes;
  } refused[] = {
      {"empty", {}},
      {"shorter than a header", {0x06, 0x00, 0x00}},
      {"key without terminator", {0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 'V', 0, 'S', 0}},
      {"other key", version_block(u"VS_VERSION_INFX", {}, false, 0, {})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::parse_version_info(c.bytes, info));
  }

  // Without a valid fixed part the strings are still read.
  contents.with_fixed_info = false;
  // with_fixed_info = false builds the resource without its fixed part.
  ASSERT_TRUE(platform::parse_version_info(version_resource(contents), info));
  EXPECT_FALSE(info.fixed);
  EXPECT_EQ(info.string_tables.at(0).strings.size(), 3u);
}

}  // namespace
}  // namespace setlet_test
