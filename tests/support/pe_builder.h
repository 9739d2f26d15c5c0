// Builds small PE images in memory for tests and fuzzer seeds, so that no executable is ever
// kept as a fixture: PE32 or PE32+, any sections, a resource section made from a list of
// resources (with version resources made by version_resource), bytes after the image and a
// certificate table of WIN_CERTIFICATE entries.
//
// Layout of a built image:
//   0x00  DOS header ("MZ", e_lfanew = pe_offset, by default 0x80), zero stub
//   0x80  "PE\0\0", file header, optional header with 16 data directories, section table
//   0x200 and on: each section's raw data, 0x200-aligned; ".rsrc" last when there are
//         resources; sections are mapped from RVA 0x1000 on, 0x1000-aligned
//   then  `overlay` bytes, then the certificate table on an 8-byte boundary
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pe_image.h"

namespace setlet_test {

using pe_bytes = std::vector<uint8_t>;

// Stores `v` little-endian at `at`, first growing the buffer with zero bytes if it ends too early,
// so `put16(b, b.size(), v)` appends and a write far past the end leaves a run of zeros before it.
inline void put16(pe_bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Little-endian like put16: the low half goes first, so 0x12345678 becomes the bytes 78 56 34 12.
inline void put32(pe_bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Two put32 calls, low word first; only the PE32+ image base needs eight bytes.
inline void put64(pe_bytes& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Reads a little-endian 32-bit value; `at()` throws std::out_of_range when any of the four bytes
// lies past the end instead of reading beyond the buffer.
inline uint32_t read32(const pe_bytes& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Rounds the size up with zero bytes: 13 bytes at alignment 8 become 16, while an already aligned
// or empty buffer is left as it is.
inline void pad_to(pe_bytes& b, size_t alignment) {
  b.resize((b.size() + alignment - 1) / alignment * alignment);
}

// Each UTF-16 code unit goes in as two little-endian bytes; with `terminate` a zero unit follows,
// as version blocks need for their keys and text values.
inline void append_utf16(pe_bytes& b, const std::u16string& text, bool terminate) {
  for (char16_t c : text) put16(b, b.size(), c);
  if (terminate) put16(b, b.size(), 0);
}

// One leaf of the resource tree; resources with equal type and name are grouped under one name
// directory and told apart by `language`.
struct pe_resource {
  platform::resource_key type;
  platform::resource_key name;
  uint16_t language = 0;
  pe_bytes data;
};

// build() writes the 8-byte header itself (length, revision, type) in front of `body` and pads
// each entry to 8 bytes.
struct pe_certificate_entry {
  uint16_t revision = 0x0200;
  uint16_t type = 0x0002;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
  pe_bytes body;           // follows the 8-byte header
};

// Where build() put things, for tests that cut or corrupt the image at those places.
struct pe_layout {
  size_t pe_offset = 0;
  size_t optional_header_offset = 0;
  size_t checksum_offset = 0;
  size_t directories_offset = 0;
  size_t security_entry_offset = 0;
  size_t section_table_offset = 0;
  // End of the section table, before rounding up to the file alignment.
  size_t headers_end = 0;
  std::vector<size_t> section_offsets;  // raw data of each section, ".rsrc" included
  size_t resource_offset = 0;           // file offset of the resource root (0: none)
  uint32_t resource_rva = 0;
  std::vector<size_t> resource_data_offsets;  // file offset of each resource's data, in order
  // Equals the end of the last section's padded raw data, even when `overlay` is empty.
  size_t overlay_offset = 0;
  size_t certificate_offset = 0;  // 0 when there is no table
  std::vector<size_t> certificate_entry_offsets;
};

struct pe_section_data {
  std::string name;
  pe_bytes data;
  uint32_t characteristics = 0x40000040;  // initialised data, readable
};

// Public fields describe the image; build() may be called any number of times and does not change
// them.
class pe_builder {
 public:
  static constexpr uint32_t kSectionAlignment = 0x1000;
  static constexpr uint32_t kFileAlignment = 0x200;
  static constexpr size_t kPeOffset = 0x80;

  // Switches the optional header between 224 and 240 bytes, the machine field and the width of the
  // image base.
  bool pe32_plus = false;
  size_t pe_offset = kPeOffset;  // e_lfanew; a larger one leaves room in the DOS stub
  uint16_t subsystem = 2;        // Windows GUI
  std::vector<pe_section_data> sections;
  // Empty: no ".rsrc" section is added and the resource directory entry stays zero.
  std::vector<pe_resource> resources;
  pe_bytes overlay;  // bytes between the last section and the certificate table
  std::vector<pe_certificate_entry> certificates;

  // Lays out headers, sections, overlay and certificate table in that order and returns the bytes;
  // with `layout_out` it also reports where each part landed.
  pe_bytes build(pe_layout* layout_out = nullptr) const {
    pe_layout layout;
    std::vector<pe_section_data> all = sections;
    const bool has_resources = !resources.empty();
    const size_t section_count = all.size() + (has_resources ? 1 : 0);
    const size_t optional_size = pe32_plus ? 240 : 224;
    layout.pe_offset = pe_offset;
    layout.optional_header_offset = pe_offset + 24;
    layout.checksum_offset = layout.optional_header_offset + 64;
    // PE32+ drops the 32-bit base of data and widens five fields, so its data directories start 16
    // bytes later.
    layout.directories_offset = layout.optional_header_offset + (pe32_plus ? 112 : 96);
    layout.security_entry_offset = layout.directories_offset + 8 * platform::kSecurityDirectory;
    layout.section_table_offset = layout.optional_header_offset + optional_size;
    // Example: PE32 at offset 0x80 with one section puts the optional header at 0x98, the section
    // table at 0x178 and headers_end at 0x1A0, rounded to 0x200 for the first raw data.
    layout.headers_end = layout.section_table_offset + 40 * section_count;
    const uint32_t headers_size = align(static_cast<uint32_t>(layout.headers_end), kFileAlignment);

    // Addresses of every section; the resource section is built once its RVA is known.
    std::vector<uint32_t> rvas;
    // RVAs are assigned before any bytes are written because the resource section's data entries
    // must hold RVAs.
    uint32_t rva = kSectionAlignment;
    for (const pe_section_data& s : all) {
      rvas.push_back(rva);
      // An empty section still takes one page, so each section gets a distinct RVA; a 0x40-byte
      // section at 0x1000 puts the next one at 0x2000.
      rva += align(static_cast<uint32_t>(std::max<size_t>(s.data.size(), 1)), kSectionAlignment);
    }
    if (has_resources) {
      layout.resource_rva = rva;
      pe_section_data rsrc{".rsrc", {}, 0x40000040};
      std::vector<size_t> data_offsets;
      rsrc.data = resource_section(rva, data_offsets);
      layout.resource_data_offsets = data_offsets;  // relative until the raw offset is known
      all.push_back(rsrc);
      rvas.push_back(rva);
      rva += align(static_cast<uint32_t>(rsrc.data.size()), kSectionAlignment);
    }
    // The RVA just past the last section, written as the size of the image.
    const uint32_t image_size = rva;

    pe_bytes image(headers_size, 0);
    image[0] = 'M';
    image[1] = 'Z';
    // e_lfanew; the headers buffer was sized from `pe_offset`, so a larger offset only lengthens
    // the zero stub.
    put32(image, 0x3C, static_cast<uint32_t>(pe_offset));
    std::memcpy(&image[pe_offset], "PE\0\0", 4);
    const size_t fh = pe_offset + 4;
    put16(image, fh, pe32_plus ? 0x8664 : 0x014C);
    put16(image, fh + 2, static_cast<uint16_t>(section_count));
    put16(image, fh + 16, static_cast<uint16_t>(optional_size));
    put16(image, fh + 18, pe32_plus ? 0x0022 : 0x0102);
    const size_t oh = layout.optional_header_offset;
    put16(image, oh, pe32_plus ? platform::kPe32PlusMagic : platform::kPe32Magic);
    // PE32 keeps a 32-bit base of data at offset 24, so its image base sits at 28; PE32+ has none
    // and stores a 64-bit base at 24.
    if (pe32_plus)
      put64(image, oh + 24, 0x140000000ull);
    else
      put32(image, oh + 28, 0x400000);
    put32(image, oh + 32, kSectionAlignment);
    put32(image, oh + 36, kFileAlignment);
    put16(image, oh + 40, 6);  // operating system version
    put16(image, oh + 48, 6);  // subsystem version
    put32(image, oh + 56, image_size);
    put32(image, oh + 60, headers_size);
    put16(image, oh + 68, subsystem);
    // The count of data directories, the field just before the directories themselves.
    put32(image, layout.directories_offset - 4, 16);

    size_t table = layout.section_table_offset;
    for (size_t i = 0; i < all.size(); ++i, table += 40) {
      const pe_section_data& s = all[i];
      // Raw data follows the header block and the previous section's padded data, so offsets are
      // multiples of 0x200.
      const size_t raw_offset = image.size();
      const uint32_t raw_size = align(static_cast<uint32_t>(s.data.size()), kFileAlignment);
      // Names over 8 bytes are cut; shorter ones stay zero-padded because the header buffer starts
      // zeroed.
      std::memcpy(&image[table], s.name.data(), std::min<size_t>(s.name.size(), 8));
      put32(image, table + 8, static_cast<uint32_t>(s.data.size()));
      put32(image, table + 12, rvas[i]);
      put32(image, table + 16, raw_size);
      // A section with no data gets raw size 0 and raw pointer 0, while its virtual size field is
      // also 0.
      put32(image, table + 20, raw_size ? static_cast<uint32_t>(raw_offset) : 0);
      put32(image, table + 36, s.characteristics);
      image.insert(image.end(), s.data.begin(), s.data.end());
      image.resize(raw_offset + raw_size, 0);
      layout.section_offsets.push_back(raw_offset);
    }
    if (has_resources) {
      // ".rsrc" was appended last, so its raw offset is the last one, and the section-relative
      // data offsets are shifted by it.
      layout.resource_offset = layout.section_offsets.back();
      for (size_t& offset : layout.resource_data_offsets) offset += layout.resource_offset;
      put32(image, layout.directories_offset + 8 * platform::kResourceDirectory,
            layout.resource_rva);
      put32(image, layout.directories_offset + 8 * platform::kResourceDirectory + 4,
            static_cast<uint32_t>(all.back().data.size()));
    }

    layout.overlay_offset = image.size();
    image.insert(image.end(), overlay.begin(), overlay.end());
    // With no certificates nothing is padded and the security directory stays zero.
    if (!certificates.empty()) {
      pad_to(image, 8);
      layout.certificate_offset = image.size();
      for (const pe_certificate_entry& c : certificates) {
        const size_t at = image.size();
        layout.certificate_entry_offsets.push_back(at);
        // The length counts the header and body but not the padding that follows; a 5-byte body
        // gives 13 and occupies 16 bytes.
        put32(image, at, static_cast<uint32_t>(8 + c.body.size()));
        put16(image, at + 4, c.revision);
        put16(image, at + 6, c.type);
        image.insert(image.end(), c.body.begin(), c.body.end());
        pad_to(image, 8);
      }
      // The security directory holds a file offset, not an RVA, and its size includes every
      // entry's padding.
      put32(image, layout.security_entry_offset, static_cast<uint32_t>(layout.certificate_offset));
      put32(image, layout.security_entry_offset + 4,
            static_cast<uint32_t>(image.size() - layout.certificate_offset));
    }
    if (layout_out) *layout_out = layout;
    return image;
  }

 private:
  // Rounds up to a multiple: align(0x41, 0x200) is 0x200, align(0, 0x200) is 0.
  static uint32_t align(uint32_t n, uint32_t alignment) {
    return (n + alignment - 1) / alignment * alignment;
  }

  // Named entries precede id entries; ids sort numerically and names by UTF-16 code unit
  // comparison, the order in which resource directories list their entries.
  static bool key_less(const platform::resource_key& a, const platform::resource_key& b) {
    if (a.is_id != b.is_id) return !a.is_id;  // named entries come first
    return a.is_id ? a.id < b.id : a.name < b.name;
  }

  struct name_node {
    platform::resource_key key;
    std::vector<size_t> leaves;  // indices into resources, by language
  };
  struct type_node {
    platform::resource_key key;
    std::vector<name_node> names;
  };

  // Groups resource indices by type, then by name, keeping duplicates as separate leaves, then
  // sorts types, names and languages so that each directory's entries come out ordered.
  std::vector<type_node> resource_tree() const {
    std::vector<type_node> types;
    for (size_t i = 0; i < resources.size(); ++i) {
      const pe_resource& r = resources[i];
      auto type = std::find_if(types.begin(), types.end(),
                               [&](const type_node& t) { return t.key == r.type; });
      if (type == types.end()) type = types.insert(types.end(), {r.type, {}});
      auto name = std::find_if(type->names.begin(), type->names.end(),
                               [&](const name_node& n) { return n.key == r.name; });
      if (name == type->names.end()) name = type->names.insert(type->names.end(), {r.name, {}});
      name->leaves.push_back(i);
    }
    std::sort(types.begin(), types.end(),
              [](const type_node& a, const type_node& b) { return key_less(a.key, b.key); });
    for (type_node& t : types) {
      std::sort(t.names.begin(), t.names.end(),
                [](const name_node& a, const name_node& b) { return key_less(a.key, b.key); });
      for (name_node& n : t.names)
        std::sort(n.leaves.begin(), n.leaves.end(), [&](size_t a, size_t b) {
          return resources[a].language < resources[b].language;
        });
    }
    return types;
  }

  // The resource directory: all directories first (root, type level, name level), then the
  // data entries, the name strings and the data. `data_offsets` receives each resource's
  // data offset within the section.
  pe_bytes resource_section(uint32_t section_rva, std::vector<size_t>& data_offsets) const {
    // Offsets are planned before any bytes are written, so every directory entry can point at a
    // subdirectory or data entry placed further on.
    const std::vector<type_node> types = resource_tree();
    // A 16-byte directory header plus 8 bytes per entry. Example: one type, name and language put
    // directories at 0, 24 and 48, the data entry at 72 and the data at 88.
    auto directory_size = [](size_t items) { return 16 + 8 * items; };
    size_t cursor = directory_size(types.size());
    std::vector<size_t> type_dirs;
    std::vector<std::vector<size_t>> name_dirs(types.size());
    for (const type_node& t : types) {
      type_dirs.push_back(cursor);
      cursor += directory_size(t.names.size());
    }
    for (size_t i = 0; i < types.size(); ++i)
      for (const name_node& n : types[i].names) {
        name_dirs[i].push_back(cursor);
        cursor += directory_size(n.leaves.size());
      }
    std::vector<size_t> entry_offsets(resources.size());
    for (const type_node& t : types)
      for (const name_node& n : t.names)
        for (size_t leaf : n.leaves) {
          // Data entries are indexed by resource position, not by tree order, so the later loop
          // can fill them in input order.
          entry_offsets[leaf] = cursor;
          cursor += 16;
        }
    pe_bytes out(cursor, 0);
    // An id is returned as it is; a name is appended at the current end as a length-prefixed,
    // unterminated UTF-16 string, and its offset is returned with the high bit set.
    auto name_field = [&](const platform::resource_key& key) -> uint32_t {
      if (key.is_id) return key.id;
      const size_t at = out.size();
      put16(out, at, static_cast<uint16_t>(key.name.size()));
      append_utf16(out, key.name, false);
      return 0x80000000u | static_cast<uint32_t>(at);
    };
    // Only the named and id counts are written; the other header fields remain zero.
    auto write_directory = [&](size_t at, size_t named, size_t ids) {
      put16(out, at + 12, static_cast<uint16_t>(named));
      put16(out, at + 14, static_cast<uint16_t>(ids));
    };
    auto count_named = [](const auto& nodes) {
      return static_cast<size_t>(
          std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return !n.key.is_id; }));
    };
    write_directory(0, count_named(types), types.size() - count_named(types));
    for (size_t i = 0; i < types.size(); ++i) {
      put32(out, 16 + 8 * i, name_field(types[i].key));
      put32(out, 16 + 8 * i + 4, 0x80000000u | static_cast<uint32_t>(type_dirs[i]));
      const std::vector<name_node>& names = types[i].names;
      write_directory(type_dirs[i], count_named(names), names.size() - count_named(names));
      for (size_t j = 0; j < names.size(); ++j) {
        const size_t item = type_dirs[i] + 16 + 8 * j;
        put32(out, item, name_field(names[j].key));
        put32(out, item + 4, 0x80000000u | static_cast<uint32_t>(name_dirs[i][j]));
        // The language level holds only id entries; their targets lack the high bit because they
        // point at data entries, not directories.
        write_directory(name_dirs[i][j], 0, names[j].leaves.size());
        for (size_t k = 0; k < names[j].leaves.size(); ++k) {
          const size_t leaf = names[j].leaves[k];
          const size_t language_item = name_dirs[i][j] + 16 + 8 * k;
          put32(out, language_item, resources[leaf].language);
          put32(out, language_item + 4, static_cast<uint32_t>(entry_offsets[leaf]));
        }
      }
    }
    data_offsets.assign(resources.size(), 0);
    // Data follows the name strings, each piece 8-aligned; `data_offsets` stays section-relative
    // and build() adds the raw offset.
    for (size_t leaf = 0; leaf < resources.size(); ++leaf) {
      pad_to(out, 8);
      data_offsets[leaf] = out.size();
      // The data entry's offset is an RVA, hence the section's RVA added to the position in the
      // section.
      put32(out, entry_offsets[leaf], section_rva + static_cast<uint32_t>(out.size()));
      put32(out, entry_offsets[leaf] + 4, static_cast<uint32_t>(resources[leaf].data.size()));
      out.insert(out.end(), resources[leaf].data.begin(), resources[leaf].data.end());
    }
    return out;
  }
};

// The contents of a version resource.
struct version_contents {
  uint16_t file_version[4] = {1, 2, 3, 4};
  uint16_t product_version[4] = {1, 2, 0, 0};
  std::u16string table_key = u"040904b0";
  std::vector<std::pair<std::u16string, std::u16string>> strings = {
      {u"CompanyName", u"Setlet Tests"}, {u"FileVersion", u"1.2.3.4"}};
  // put32 writes the low half first, so this value gives the words 0x0409 then 0x04B0, the pair
  // that the default table key spells in hex.
  std::vector<uint32_t> translations = {0x04B00409};
  bool with_fixed_info = true;
};

// One block of a version resource: header, key, value and children, each 4-byte aligned.
inline pe_bytes version_block(const std::u16string& key, const pe_bytes& value, bool is_text,
                              uint16_t value_length, const std::vector<pe_bytes>& children) {
  // Header of three 16-bit fields: total length (filled in last), value length, and 1 for text or
  // 0 for binary.
  pe_bytes b(6, 0);
  put16(b, 2, value_length);
  put16(b, 4, is_text ? 1 : 0);
  append_utf16(b, key, true);
  pad_to(b, 4);
  b.insert(b.end(), value.begin(), value.end());
  for (const pe_bytes& child : children) {
    pad_to(b, 4);
    b.insert(b.end(), child.begin(), child.end());
  }
  // The total covers key, value and children with their padding, but not padding after the block;
  // the 16-bit field holds it only while it stays below 65536.
  put16(b, 0, static_cast<uint16_t>(b.size()));
  return b;
}

// Nests VS_VERSION_INFO over the fixed info, then StringFileInfo holding one string table, then
// VarFileInfo holding Translation.
inline pe_bytes version_resource(const version_contents& contents) {
  pe_bytes fixed;
  if (contents.with_fixed_info) {
    const uint16_t* f = contents.file_version;
    const uint16_t* p = contents.product_version;
    // Each version pair packs its first number into the high word: {1, 2, 3, 4} gives 0x00010002
    // and 0x00030004. Thirteen fields make 52 bytes.
    const uint32_t fields[13] = {platform::kFixedFileInfoSignature,
                                 0x00010000,
                                 static_cast<uint32_t>(f[0] << 16 | f[1]),
                                 static_cast<uint32_t>(f[2] << 16 | f[3]),
                                 static_cast<uint32_t>(p[0] << 16 | p[1]),
                                 static_cast<uint32_t>(p[2] << 16 | p[3]),
                                 0x3F,
                                 0,
                                 0x00040004,
                                 1,
                                 0,
                                 0,
                                 0};
    for (uint32_t field : fields) put32(fixed, fixed.size(), field);
  }
  std::vector<pe_bytes> strings;
  for (const auto& [key, value] : contents.strings) {
    pe_bytes text;
    append_utf16(text, value, true);
    // A text value's length counts UTF-16 units including the terminator, while binary values
    // below count bytes.
    strings.push_back(version_block(key, text, true, static_cast<uint16_t>(value.size() + 1), {}));
  }
  pe_bytes translations;
  for (uint32_t t : contents.translations) put32(translations, translations.size(), t);
  const pe_bytes table = version_block(contents.table_key, {}, true, 0, strings);
  const pe_bytes string_info = version_block(u"StringFileInfo", {}, true, 0, {table});
  const pe_bytes var = version_block(u"Translation", translations, false,
                                     static_cast<uint16_t>(translations.size()), {});
  const pe_bytes var_info = version_block(u"VarFileInfo", {}, true, 0, {var});
  // Without fixed info the value is empty and its length 0, and the children follow the padded
  // key.
  return version_block(u"VS_VERSION_INFO", fixed, false, static_cast<uint16_t>(fixed.size()),
                       {string_info, var_info});
}

// An image with one code section and a version resource.
inline pe_bytes versioned_image(const version_contents& contents, bool pe32_plus = false,
                                pe_layout* layout = nullptr) {
  // Resource type kResourceVersion, id 1, language 0x0409; `layout` is handed on to build() as it
  // is.
  pe_builder b;
  b.pe32_plus = pe32_plus;
  b.sections.push_back({".text", pe_bytes(0x40, 0xC3), 0x60000020});
  b.resources.push_back({platform::resource_key::of_id(platform::kResourceVersion),
                         platform::resource_key::of_id(1), 0x0409, version_resource(contents)});
  return b.build(layout);
}

}  // namespace setlet_test
