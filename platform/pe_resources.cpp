// The resource section as the loader reads it: a root directory of types, each a directory of
// names, each a directory of languages whose items point at data entries (RVA, size, code
// page). Every directory lists its named items first, in case-insensitive order of the names,
// then its id items in ascending order.
#include "platform/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace platform {
namespace {

// Marks an item's name field as a string offset, and its target as a subdirectory rather than a
// data entry.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kDirectoryHeader = 16;
constexpr size_t kDirectoryItem = 8;
constexpr size_t kDataEntry = 16;
constexpr size_t kSectionHeader = 40;
// Optional header fields (the same offsets in PE32 and PE32+).
constexpr size_t kSizeOfInitializedData = 8;
constexpr size_t kSectionAlignmentField = 32;
constexpr size_t kSizeOfImageField = 56;
// Optional header bytes before the data directories.
constexpr size_t kPe32Fixed = 96;
// PE32+ has 16 more fixed bytes: ImageBase and the four stack and heap sizes grow to 8 bytes, and
// BaseOfData goes away.
constexpr size_t kPe32PlusFixed = 112;
// Initialised data, readable.
constexpr uint32_t kResourceCharacteristics = 0x40000040;

char16_t upper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The order of a directory: names (without regard to case) before ids.
struct key_order {
  // Ids always sort after names, and names compare by upper-cased code units, so u"icon" and
  // u"ICON" are equal keys and share one map slot.
  bool operator()(const resource_key& a, const resource_key& b) const {
    if (a.is_id != b.is_id) return !a.is_id;
    if (a.is_id) return a.id < b.id;
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char16_t x, char16_t y) { return upper(x) < upper(y); });
  }
};

using language_map = std::map<uint16_t, const std::vector<uint8_t>*>;
using name_map = std::map<resource_key, language_map, key_order>;
using type_map = std::map<resource_key, name_map, key_order>;

void set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  set16(b, at, static_cast<uint16_t>(v));
  set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Rounds up to a multiple of a nonzero alignment, e.g. align_up(13, 8) = 16 and align_up(16, 8) =
// 16.
uint64_t align_up(uint64_t n, uint64_t alignment) {
  return (n + alignment - 1) / alignment * alignment;
}

// Lays the tree out in four areas: every directory, the name strings, the data entries, then
// the data (each on an 8-byte boundary).
class directory_writer {
 public:
  // `types` is held by reference and must outlive write(); `rva` is the section's mapped address
  // and the base of every data RVA.
  directory_writer(const type_map& types, uint32_t rva) : types_(types), rva_(rva) {}

  // Sizes the directory area from the counts (one type, one name and one language give 3 * 24 = 72
  // bytes), then places the strings, the entries and the data start.
  std::vector<uint8_t> write() {
    size_t directories = directory_size(types_.size());
    size_t entries = 0;
    for (const auto& [type, names] : types_) {
      directories += directory_size(names.size());
      for (const auto& [name, languages] : names) {
        directories += directory_size(languages.size());
        entries += languages.size();
      }
    }
    strings_at_ = directories;
    size_t strings = 0;
    for_each_key([&](const resource_key& key) {
      // Each distinct text is stored once, even when it is both a type and a name, as a 16-bit
      // length plus two bytes per code unit.
      if (!key.is_id && !string_offsets_.count(key.name)) {
        string_offsets_[key.name] = strings_at_ + strings;
        strings += 2 + 2 * key.name.size();
      }
    });
    // With no strings in the 72-byte example, entries start at 72 and data at align_up(72 + 16, 8)
    // = 88.
    entries_at_ = align_up(strings_at_ + strings, 4);
    data_at_ = align_up(entries_at_ + entries * kDataEntry, 8);
    out_.assign(data_at_, 0);
    for (const auto& [text, offset] : string_offsets_) {
      set16(out_, offset, static_cast<uint16_t>(text.size()));
      for (size_t i = 0; i < text.size(); ++i) set16(out_, offset + 2 + 2 * i, text[i]);
    }
    // Directories go depth-first in map order: the root, then each type's name directory and its
    // language directories, filling exactly the area sized above.
    next_directory_ = 0;
    write_types();
    return std::move(out_);
  }

 private:
  static size_t directory_size(size_t items) { return kDirectoryHeader + items * kDirectoryItem; }

  template <typename F>
  void for_each_key(F f) {
    for (const auto& [type, names] : types_) {
      f(type);
      for (const auto& [name, languages] : names) f(name);
    }
  }

  // A directory header at the next free place; returns where its items go.
  size_t open_directory(size_t named, size_t ids) {
    // Only the named and id counts are set; characteristics, time stamp and version stay zero.
    const size_t at = next_directory_;
    set16(out_, at + 12, static_cast<uint16_t>(named));
    set16(out_, at + 14, static_cast<uint16_t>(ids));
    next_directory_ += directory_size(named + ids);
    return at + kDirectoryHeader;
  }

  // A named key stores its string's offset from the root with the high bit set; an id key stores
  // the id itself.
  void write_item(size_t at, const resource_key& key, uint32_t target) {
    set32(out_, at,
          key.is_id ? key.id : static_cast<uint32_t>(string_offsets_.at(key.name)) | kHighBit);
    set32(out_, at + 4, target);
  }

  template <typename Map>
  static size_t named_count(const Map& map) {
    return static_cast<size_t>(
        std::count_if(map.begin(), map.end(), [](const auto& item) { return !item.first.is_id; }));
  }

  void write_types() {
    size_t item = open_directory(named_count(types_), types_.size() - named_count(types_));
    for (const auto& [type, names] : types_) {
      write_item(item, type, static_cast<uint32_t>(next_directory_) | kHighBit);
      item += kDirectoryItem;
      write_names(names);
    }
  }

  void write_names(const name_map& names) {
    // Every name's language directory follows the name directory.
    size_t item = open_directory(named_count(names), names.size() - named_count(names));
    // open_directory has already reserved these item slots, so the language directories written
    // next land after this directory.
    std::vector<std::pair<size_t, const language_map*>> pending;
    for (const auto& [name, languages] : names) {
      pending.emplace_back(item, &languages);
      item += kDirectoryItem;
    }
    size_t index = 0;
    for (const auto& [name, languages] : names) {
      write_item(pending[index++].first, name, static_cast<uint32_t>(next_directory_) | kHighBit);
      write_languages(languages);
    }
  }

  void write_languages(const language_map& languages) {
    size_t item = open_directory(0, languages.size());
    for (const auto& [language, data] : languages) {
      // Data entries are numbered in the order leaves are written, matching the directory walk.
      const size_t entry = entries_at_ + kDataEntry * entries_written_++;
      write_item(item, resource_key::of_id(language), static_cast<uint32_t>(entry));
      item += kDirectoryItem;
      // Each block of data is appended at the buffer's end, first at data_at_, padded to 8 bytes:
      // 5 bytes at 88 leave the next at 96.
      const size_t at = out_.size();
      out_.insert(out_.end(), data->begin(), data->end());
      out_.resize(align_up(out_.size(), 8), 0);
      // The entry holds rva_ plus the data's offset in the section, and its size; the code page
      // stays zero.
      set32(out_, entry, static_cast<uint32_t>(rva_ + at));
      set32(out_, entry + 4, static_cast<uint32_t>(data->size()));
    }
  }

  const type_map& types_;
  uint32_t rva_;
  std::map<std::u16string, size_t> string_offsets_;
  size_t strings_at_ = 0;
  size_t entries_at_ = 0;
  size_t data_at_ = 0;
  size_t next_directory_ = 0;
  size_t entries_written_ = 0;
  std::vector<uint8_t> out_;
};

uint32_t read32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The resources an image holds now, with the updates applied.
std::optional<std::vector<resource_update>> merged_resources(
    const pe_image& image, const std::vector<resource_update>& updates) {
  std::vector<resource_update> all;
  const pe_data_directory root = image.headers().directory(kResourceDirectory);
  // An image without a resource directory starts from no resources at all.
  if (root.address != 0) {
    for (const resource_entry& entry : image.all_resources()) {
      resource_update r{entry.type, entry.name, entry.language, {}};
      // One unreadable existing resource fails the whole merge rather than dropping it.
      if (!image.read_resource(entry, r.data)) return std::nullopt;
      all.push_back(std::move(r));
    }
  }
  for (const resource_update& u : updates) {
    // An update matching one added earlier from the same list replaces its data, so the last of
    // duplicate updates wins.
    auto same = std::find_if(all.begin(), all.end(), [&](const resource_update& r) {
      return r.type == u.type && r.name == u.name && r.language == u.language;
    });
    if (same != all.end())
      same->data = u.data;
    else
      all.push_back(u);
  }
  return all;
}

// Sections follow the headers and one another in address order without overlapping, as the
// loader requires; anything else is not rewritten.
bool sections_in_order(const pe_headers& h, uint32_t section_alignment) {
  // The first section must start at or past the headers rounded up to a section boundary; the max
  // with 1 makes zero-sized headers still reserve one boundary.
  uint64_t end = align_up(std::max<uint64_t>(h.size_of_headers, 1), section_alignment);
  for (const pe_section& s : h.sections) {
    // Each section ends at its address plus the larger of its virtual and raw sizes, rounded up;
    // the next must begin there or later.
    if (s.virtual_address < end) return false;
    end = align_up(uint64_t{s.virtual_address} + std::max(s.virtual_size, s.raw_size),
                   section_alignment);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> build_resource_directory(const std::vector<resource_update>& resources,
                                              uint32_t section_rva) {
  type_map types;
  // A later resource with the same keys replaces an earlier one; the maps point into `resources`,
  // which outlives the writer.
  for (const resource_update& r : resources) types[r.type][r.name][r.language] = &r.data;
  return directory_writer(types, section_rva).write();
}

// Sums little-endian 16-bit words, skipping the two CheckSum words and folding carries into the
// low 16 bits (0x12345 becomes 0x2346), then adds the file length.
uint32_t pe_checksum(const std::vector<uint8_t>& image, uint64_t checksum_offset) {
  uint64_t sum = 0;
  for (size_t at = 0; at < image.size(); at += 2) {
    if (at == checksum_offset || at == checksum_offset + 2) continue;
    uint32_t word = image[at];
    if (at + 1 < image.size()) word |= static_cast<uint32_t>(image[at + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

std::optional<std::vector<uint8_t>> rebuild_resource_section(
    const std::vector<uint8_t>& bytes, const std::vector<resource_update>& updates) {
  const memory_pe_source source(bytes);
  pe_image image;
  if (!image.open(source)) return std::nullopt;
  const pe_headers& h = image.headers();
  if (h.directories.size() <= kResourceDirectory || h.sections.empty()) return std::nullopt;
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const size_t optional_at = h.pe_offset + 24;
  const uint32_t section_alignment = read32(bytes, optional_at + kSectionAlignmentField);
  const uint32_t file_alignment = h.file_alignment;
  const auto power_of_two = [](uint32_t n) { return n && (n & (n - 1)) == 0; };
  // align_up and the layout need nonzero alignments; the power-of-two test rejects 0 and values
  // such as 0x300.
  if (!power_of_two(section_alignment) || !power_of_two(file_alignment)) return std::nullopt;
  if (!sections_in_order(h, section_alignment)) return std::nullopt;
  const std::optional<std::vector<resource_update>> resources = merged_resources(image, updates);
  if (!resources) return std::nullopt;

  // The last section by address and by file position: rebuilt in place when it holds the
  // resource directory alone.
  size_t last = 0;
  for (size_t i = 1; i < h.sections.size(); ++i)
    if (h.sections[i].virtual_address > h.sections[last].virtual_address) last = i;
  const pe_section& tail = h.sections[last];
  // The headers are kept whole, whatever the sections say.
  uint64_t raw_end = std::max<uint64_t>(h.headers_end, h.size_of_headers);
  // raw_end is where the headers and all section data end in the file; anything past it is
  // overlay.
  for (const pe_section& s : h.sections)
    raw_end = std::max<uint64_t>(raw_end, uint64_t{s.raw_offset} + s.raw_size);
  // Section data the file does not hold cannot be carried over.
  if (raw_end > bytes.size()) return std::nullopt;
  // In place only when the resource directory starts at the tail section and that section's data
  // is present and last in the file.
  const bool in_place = h.directory(kResourceDirectory).address == tail.virtual_address &&
                        uint64_t{tail.raw_offset} + tail.raw_size == raw_end &&
                        tail.raw_offset != 0;

  size_t section_index = last;
  uint32_t rva = tail.virtual_address;
  uint64_t raw_offset = tail.raw_offset;
  if (!in_place) {
    // A new section header must fit before the first section's data and the headers' end.
    uint64_t first_data = h.size_of_headers;
    for (const pe_section& s : h.sections)
      if (s.raw_size) first_data = std::min<uint64_t>(first_data, s.raw_offset);
    // The new 40-byte header goes right after the section table, so it must end before the first
    // raw section data or SizeOfHeaders.
    if (h.headers_end + kSectionHeader > first_data) return std::nullopt;
    section_index = h.sections.size();
    const uint64_t next =
        align_up(uint64_t{tail.virtual_address} + std::max(tail.virtual_size, tail.raw_size),
                 section_alignment);
    // Keeps the new RVA, and below the section's end, under 0x7FFFFFFF so 32-bit fields stay in
    // range.
    if (next >= UINT32_MAX / 2) return std::nullopt;
    rva = static_cast<uint32_t>(next);
    // A new section starts at the next file boundary, e.g. raw_end 0x2345 with 0x200 alignment
    // gives 0x2400.
    raw_offset = align_up(raw_end, file_alignment);
  }
  // The headers stay as they are: no section data may lie among them.
  if (raw_offset < h.headers_end) return std::nullopt;
  const std::vector<uint8_t> section = build_resource_directory(*resources, rva);
  if (uint64_t{rva} + section.size() >= UINT32_MAX / 2) return std::nullopt;

  // Bytes past the sections, but for a certificate table, follow the new section.
  std::vector<uint8_t> overlay;
  // The overlay runs from raw_end up to the certificate table, or to the file end when there is
  // none; the table is not copied.
  uint64_t overlay_end = bytes.size();
  if (const std::optional<pe_data_directory> table = image.certificate_table())
    overlay_end = std::min<uint64_t>(overlay_end, table->address);
  if (overlay_end > raw_end) overlay.assign(bytes.begin() + raw_end, bytes.begin() + overlay_end);

  // In place the copy stops at the old tail's data, which the new section replaces; otherwise at
  // raw_end, zero-padded to raw_offset.
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + std::min<uint64_t>(raw_offset, raw_end));
  out.resize(raw_offset, 0);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(align_up(out.size(), file_alignment), 0);
  out.insert(out.end(), overlay.begin(), overlay.end());

  // The section table ends at headers_end; a new section takes the slot just past the last one.
  const size_t header_at =
      h.headers_end - kSectionHeader * h.sections.size() + kSectionHeader * section_index;
  if (!in_place) {
    std::memset(&out[header_at], 0, kSectionHeader);
    std::memcpy(&out[header_at], ".rsrc", 5);
    set16(out, h.pe_offset + 6, static_cast<uint16_t>(h.sections.size() + 1));
  }
  // Offsets 8, 12, 16, 20 and 36 are VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData
  // and Characteristics; in place, other fields stay.
  const uint32_t raw_size = static_cast<uint32_t>(align_up(section.size(), file_alignment));
  set32(out, header_at + 8, static_cast<uint32_t>(section.size()));
  set32(out, header_at + 12, rva);
  set32(out, header_at + 16, raw_size);
  set32(out, header_at + 20, static_cast<uint32_t>(raw_offset));
  set32(out, header_at + 36, in_place ? tail.characteristics : kResourceCharacteristics);
  // Unsigned wrap-around turns this into a decrease when the rebuilt section is smaller.
  const uint32_t grown = raw_size - (in_place ? tail.raw_size : 0);
  set32(out, optional_at + kSizeOfInitializedData,
        read32(out, optional_at + kSizeOfInitializedData) + grown);
  set32(out, optional_at + kSizeOfImageField,
        static_cast<uint32_t>(align_up(uint64_t{rva} + section.size(), section_alignment)));
  const size_t directories_at = optional_at + (h.is_pe32_plus() ? kPe32PlusFixed : kPe32Fixed);
  set32(out, directories_at + 8 * kResourceDirectory, rva);
  set32(out, directories_at + 8 * kResourceDirectory + 4, static_cast<uint32_t>(section.size()));
  // The certificate table was not copied, so its directory entry is cleared.
  if (h.security_entry_offset) {
    set32(out, h.security_entry_offset, 0);
    set32(out, h.security_entry_offset + 4, 0);
  }
  // Written last, since the checksum covers every other byte.
  set32(out, h.checksum_offset, pe_checksum(out, h.checksum_offset));
  return out;
}

}  // namespace platform
