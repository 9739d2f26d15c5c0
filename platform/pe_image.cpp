/*
 * Reads a PE image through a pe_source that must outlive it. open() checks the DOS header, the PE
 * signature, the optional header and the section table, and keeps what they hold in headers_; when
 * that fails, source_ is cleared, so every later query finds nothing. Resource lookups map RVAs to
 * file offsets through the sections and walk the tree of types, then names, then languages, down
 * to data entries. The certificate table is read as a file range, and the version resource is
 * parsed into version_info.
 */
#include "platform/pe_image.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <filesystem>

#include "platform/paths.h"

namespace platform {
namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr uint32_t kLfanewOffset = 0x3C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kMaxDirectories = 16;
// Optional header bytes before the data directories.
constexpr size_t kPe32FixedSize = 96;
// Sixteen bytes longer than PE32; in both forms the last four bytes hold the directory count read
// at 442.
constexpr size_t kPe32PlusFixedSize = 112;
constexpr size_t kResourceDirectoryHeaderSize = 16;
constexpr size_t kResourceItemSize = 8;
constexpr size_t kResourceDataEntrySize = 16;
// Set in a name word, it marks a string name; set in a target word, it marks a subdirectory.
constexpr uint32_t kHighBit = 0x80000000u;
// Directory items a walk of the whole resource tree may read before it gives up.
constexpr size_t kResourceItemBudget = 1 << 20;
// Children of one version block that are looked at.
constexpr size_t kMaxVersionChildren = 4096;
constexpr size_t kFixedFileInfoSize = 52;

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
uint64_t align8(uint64_t n) {
  return (n + 7) & ~uint64_t{7};
}

size_t align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

char16_t ascii_upper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Resource names compare as the loader compares them: without regard to ASCII case.
bool same_resource_name(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return ascii_upper(x) == ascii_upper(y); });
}

// An id key never matches a name key, even when the name's text is a number.
bool key_matches(const resource_key& stored, const resource_key& wanted) {
  if (stored.is_id != wanted.is_id) return false;
  return stored.is_id ? stored.id == wanted.id : same_resource_name(stored.name, wanted.name);
}

}  // namespace

bool memory_pe_source::read(uint64_t offset, void* out, size_t count) const {
  // The offset is compared first so that bytes_.size() - offset cannot wrap; a read of zero bytes
  // at the very end succeeds.
  if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
  if (count) std::memcpy(out, bytes_.data() + offset, count);
  return true;
}

bool pe_image::open(const pe_source& source) {
  // Set before read_headers, because read() refuses every request while source_ is null.
  source_ = &source;
  file_size_ = source.size();
  headers_ = pe_headers{};
  if (read_headers()) return true;
  source_ = nullptr;
  file_size_ = 0;
  headers_ = pe_headers{};
  return false;
}

bool pe_image::read(uint64_t offset, size_t count, std::vector<uint8_t>& out) const {
  out.clear();
  // Bounds come from the size taken at open; the comparison is written so that offset + count
  // cannot overflow.
  if (!source_ || offset > file_size_ || count > file_size_ - offset) return false;
  out.resize(count);
  if (count == 0) return true;
  if (source_->read(offset, out.data(), count)) return true;
  out.clear();
  return false;
}

bool pe_image::read_u32_at(uint64_t offset, uint32_t& value) const {
  std::vector<uint8_t> bytes;
  if (!read(offset, 4, bytes)) return false;
  value = u32_at(bytes.data());
  return true;
}

bool pe_image::read_headers() {
  std::vector<uint8_t> dos;
  // Sixty-four bytes cover the "MZ" mark and the e_lfanew word at 0x3C that locates the PE
  // signature.
  if (!read(0, kDosHeaderSize, dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t pe_offset = u32_at(&dos[kLfanewOffset]);

  std::vector<uint8_t> file_header;
  if (!read(pe_offset, 4 + kFileHeaderSize, file_header)) return false;
  if (std::memcmp(file_header.data(), "PE\0\0", 4) != 0) return false;
  const uint8_t* fh = file_header.data() + 4;
  // The file header holds the section count at +2, the optional header size at +16 and the
  // characteristics at +18.
  const uint16_t section_count = u16_at(fh + 2);
  const uint16_t optional_size = u16_at(fh + 16);
  // Capping the section count bounds the section table read at 454.
  if (section_count > kMaxSections) return false;
  headers_.pe_offset = pe_offset;
  headers_.machine = u16_at(fh);
  headers_.characteristics = u16_at(fh + 18);

  const uint64_t optional_offset = uint64_t{pe_offset} + 4 + kFileHeaderSize;
  std::vector<uint8_t> opt;
  // At least the two-byte magic must be present to decide between PE32 and PE32+.
  if (optional_size < 2 || !read(optional_offset, optional_size, opt)) return false;
  headers_.magic = u16_at(opt.data());
  size_t fixed_size = 0;
  if (headers_.magic == kPe32Magic)
    fixed_size = kPe32FixedSize;
  else if (headers_.magic == kPe32PlusMagic)
    fixed_size = kPe32PlusFixedSize;
  else
    return false;
  // Ensures every fixed field read below lies inside opt; the offsets 36 to 68 are the same in
  // both forms.
  if (optional_size < fixed_size) return false;
  headers_.size_of_image = u32_at(&opt[56]);
  headers_.file_alignment = u32_at(&opt[36]);
  headers_.size_of_headers = u32_at(&opt[60]);
  headers_.checksum = u32_at(&opt[64]);
  headers_.subsystem = u16_at(&opt[68]);
  // The file offset of the CheckSum field itself, not its value.
  headers_.checksum_offset = optional_offset + 64;
  const size_t declared = u32_at(&opt[fixed_size - 4]);
  // For PE32 with a 224-byte optional header: (224 - 96) / 8 = 16 directories, also capped by the
  // declared count and by 16.
  const size_t directory_count =
      std::min({declared, kMaxDirectories, (optional_size - fixed_size) / 8});
  for (size_t i = 0; i < directory_count; ++i) {
    const uint8_t* entry = &opt[fixed_size + 8 * i];
    headers_.directories.push_back({u32_at(entry), u32_at(entry + 4)});
  }
  // Recorded only when the security entry was actually read.
  if (directory_count > kSecurityDirectory)
    headers_.security_entry_offset = optional_offset + fixed_size + 8 * kSecurityDirectory;

  // The section table follows the optional header's declared size, not its fixed part.
  const uint64_t table_offset = optional_offset + optional_size;
  std::vector<uint8_t> table;
  if (!read(table_offset, section_count * kSectionHeaderSize, table)) return false;
  headers_.headers_end = table_offset + table.size();
  for (size_t i = 0; i < section_count; ++i) {
    const uint8_t* s = &table[i * kSectionHeaderSize];
    pe_section section;
    // A section name fills up to 8 bytes and need not end with a zero.
    section.name.assign(reinterpret_cast<const char*>(s),
                        strnlen(reinterpret_cast<const char*>(s), 8));
    section.virtual_size = u32_at(s + 8);
    section.virtual_address = u32_at(s + 12);
    section.raw_size = u32_at(s + 16);
    section.raw_offset = u32_at(s + 20);
    section.characteristics = u32_at(s + 36);
    headers_.sections.push_back(std::move(section));
  }
  return true;
}

std::optional<uint64_t> pe_image::rva_to_offset(uint32_t rva, uint32_t length) const {
  // A length of 0 is treated as 1, so the RVA must still fall on a mapped byte.
  const uint64_t span = std::max<uint64_t>(length, 1);
  for (const pe_section& s : headers_.sections) {
    // Sections are tried in table order, and the first that holds the whole span wins.
    if (rva < s.virtual_address) continue;
    // Raw bytes past the section's virtual size are never mapped.
    const uint64_t extent = s.virtual_size ? std::min(s.raw_size, s.virtual_size) : s.raw_size;
    const uint64_t delta = rva - s.virtual_address;
    if (delta + span > extent) continue;
    const uint64_t offset = uint64_t{s.raw_offset} + delta;
    // A match that runs past the end of the file ends the search; no later section is tried.
    if (offset + span > file_size_) return std::nullopt;
    return offset;
  }
  // The headers are mapped at RVA 0 as they lie in the file.
  if (uint64_t{rva} + span <= headers_.size_of_headers && uint64_t{rva} + span <= file_size_)
    return rva;
  return std::nullopt;
}

std::optional<pe_data_directory> pe_image::certificate_table() const {
  const pe_data_directory table = headers_.directory(kSecurityDirectory);
  if (!source_ || table.address == 0 || table.size == 0) return std::nullopt;
  // This address is a file offset, not an RVA, and must lie after the section table.
  if (table.address < headers_.headers_end) return std::nullopt;
  if (uint64_t{table.address} + table.size > file_size_) return std::nullopt;
  return table;
}

uint64_t pe_image::mapped_end() const {
  // The loader rounds raw sizes up to the file alignment, a power of two up to 64 KiB; it
  // refuses an image with any other alignment.
  const uint64_t alignment = headers_.file_alignment;
  // With alignment 0x200, a raw size of 0x3A0 rounds up to 0x400; any other alignment leaves sizes
  // unrounded.
  const bool rounds = alignment && alignment <= 0x10000 && (alignment & (alignment - 1)) == 0;
  uint64_t end = std::max<uint64_t>(headers_.headers_end, headers_.size_of_headers);
  for (const pe_section& s : headers_.sections) {
    if (s.raw_size == 0) continue;
    const uint64_t size = rounds ? (s.raw_size + alignment - 1) & ~(alignment - 1) : s.raw_size;
    end = std::max(end, s.raw_offset + size);
  }
  return end;
}

bool pe_image::certificate_table_ends_file() const {
  const std::optional<pe_data_directory> table = certificate_table();
  // The table must be 8-aligned and start no earlier than the last byte the loader maps.
  if (!table || table->address % 8 != 0 || table->address < mapped_end()) return false;
  bool complete = false;
  certificates(&complete);
  const uint64_t end = uint64_t{table->address} + table->size;
  std::vector<uint8_t> tail;
  // Only padding up to the next 8-byte boundary may follow the table: an end of 0x1005 in a file
  // of 0x1008 bytes leaves a 3-byte tail, which must be all zero.
  if (!complete || file_size_ > align8(end) ||
      !read(end, static_cast<size_t>(file_size_ - end), tail))
    return false;
  return std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; });
}

std::vector<pe_certificate> pe_image::certificates(bool* complete) const {
  std::vector<pe_certificate> out;
  if (complete) *complete = false;
  const std::optional<pe_data_directory> table = certificate_table();
  if (!table) return out;
  const uint64_t end = uint64_t{table->address} + table->size;
  uint64_t position = table->address;
  // The walk stops at kMaxCertificates entries, and then complete stays false if bytes remain.
  while (position < end && out.size() < kMaxCertificates) {
    std::vector<uint8_t> header;
    if (end - position < 8 || !read(position, 8, header)) return out;
    // Each entry starts with a 32-bit length and two 16-bit words at offsets 4 and 6.
    pe_certificate entry{position, u32_at(header.data()), u16_at(&header[4]), u16_at(&header[6])};
    // The length counts its own 8-byte header and must fit in what is left of the table; otherwise
    // the walk stops with complete false.
    if (entry.length < 8 || entry.length > end - position) return out;
    out.push_back(entry);
    // The next entry starts at the 8-byte boundary after this one.
    position = align8(position + entry.length);
  }
  if (complete) *complete = position >= end;
  return out;
}

std::optional<uint64_t> pe_image::resource_root_offset() const {
  const pe_data_directory root = headers_.directory(kResourceDirectory);
  if (!source_ || root.address == 0) return std::nullopt;
  return rva_to_offset(root.address, kResourceDirectoryHeaderSize);
}

// Reads one IMAGE_RESOURCE_DIRECTORY at `offset` from the resource root: a 16-byte header
// whose last two words count the named and the id items, then 8 bytes per item (name or id,
// then the offset of a subdirectory when its high bit is set, else of a data entry).
bool pe_image::read_resource_directory(uint32_t offset, std::vector<directory_item>& out) const {
  out.clear();
  const uint64_t root = headers_.directory(kResourceDirectory).address;
  // The offset is relative to the resource root, and the sum must still fit a 32-bit RVA.
  if (root == 0 || root + offset > UINT32_MAX) return false;
  const uint32_t rva = static_cast<uint32_t>(root + offset);
  const std::optional<uint64_t> at = rva_to_offset(rva, kResourceDirectoryHeaderSize);
  std::vector<uint8_t> header;
  if (!at || !read(*at, kResourceDirectoryHeaderSize, header)) return false;
  // The named items and the id items together, each at most 65535, so items_size stays far below 4
  // GiB.
  const size_t count = size_t{u16_at(&header[12])} + u16_at(&header[14]);
  if (count == 0) return true;
  const uint64_t items_rva = uint64_t{rva} + kResourceDirectoryHeaderSize;
  const uint64_t items_size = count * kResourceItemSize;
  if (items_rva > UINT32_MAX) return false;
  const std::optional<uint64_t> items_at =
      rva_to_offset(static_cast<uint32_t>(items_rva), static_cast<uint32_t>(items_size));
  std::vector<uint8_t> items;
  if (!items_at || !read(*items_at, items_size, items)) return false;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* item = &items[i * kResourceItemSize];
    const uint32_t name = u32_at(item);
    const uint32_t target = u32_at(item + 4);
    directory_item d;
    if (name & kHighBit) {
      d.key.is_id = false;
      // An item whose name cannot be read is dropped, and the remaining items are still read.
      if (!read_resource_name(name & ~kHighBit, d.key.name)) continue;
    } else {
      // Only the low 16 bits of an id are kept.
      d.key.id = static_cast<uint16_t>(name);
    }
    d.is_directory = (target & kHighBit) != 0;
    // The target is relative to the resource root, like every offset this walk reads.
    d.offset = target & ~kHighBit;
    out.push_back(std::move(d));
  }
  return true;
}

// IMAGE_RESOURCE_DIR_STRING_U: a 16-bit count of UTF-16 units, then the units.
bool pe_image::read_resource_name(uint32_t offset, std::u16string& out) const {
  out.clear();
  const uint64_t rva = uint64_t{headers_.directory(kResourceDirectory).address} + offset;
  if (rva > UINT32_MAX) return false;
  const std::optional<uint64_t> at = rva_to_offset(static_cast<uint32_t>(rva), 2);
  std::vector<uint8_t> bytes;
  if (!at || !read(*at, 2, bytes)) return false;
  const size_t units = u16_at(bytes.data());
  if (rva + 2 > UINT32_MAX) return false;
  const std::optional<uint64_t> text_at =
      rva_to_offset(static_cast<uint32_t>(rva + 2), static_cast<uint32_t>(units * 2));
  if (!text_at || !read(*text_at, units * 2, bytes)) return false;
  out.resize(units);
  for (size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(u16_at(&bytes[2 * i]));
  return true;
}

std::optional<uint32_t> pe_image::find_item(uint32_t directory, const resource_key& key,
                                            bool want_directory) const {
  std::vector<directory_item> items;
  if (!read_resource_directory(directory, items)) return std::nullopt;
  for (const directory_item& item : items)
    if (item.is_directory == want_directory && key_matches(item.key, key)) return item.offset;
  return std::nullopt;
}

std::optional<resource_entry> pe_image::read_data_entry(uint32_t offset) const {
  const uint64_t rva = uint64_t{headers_.directory(kResourceDirectory).address} + offset;
  if (rva > UINT32_MAX) return std::nullopt;
  const std::optional<uint64_t> at =
      rva_to_offset(static_cast<uint32_t>(rva), kResourceDataEntrySize);
  std::vector<uint8_t> bytes;
  if (!at || !read(*at, kResourceDataEntrySize, bytes)) return std::nullopt;
  resource_entry entry;
  entry.data_rva = u32_at(&bytes[0]);
  entry.size = u32_at(&bytes[4]);
  entry.code_page = u32_at(&bytes[8]);
  return entry;
}

std::vector<resource_key> pe_image::resource_names(const resource_key& type) const {
  std::vector<resource_key> out;
  // Offset 0 is the root, whose items are the resource types.
  const std::optional<uint32_t> names = find_item(0, type, true);
  std::vector<directory_item> items;
  if (!names || !read_resource_directory(*names, items)) return out;
  for (directory_item& item : items)
    if (item.is_directory) out.push_back(std::move(item.key));
  return out;
}

std::vector<uint16_t> pe_image::resource_languages(const resource_key& type,
                                                   const resource_key& name) const {
  std::vector<uint16_t> out;
  const std::optional<uint32_t> names = find_item(0, type, true);
  const std::optional<uint32_t> languages = names ? find_item(*names, name, true) : std::nullopt;
  std::vector<directory_item> items;
  if (!languages || !read_resource_directory(*languages, items)) return out;
  for (const directory_item& item : items)
    if (!item.is_directory && item.key.is_id) out.push_back(item.key.id);
  return out;
}

std::optional<resource_entry> pe_image::find_resource(const resource_key& type,
                                                      const resource_key& name,
                                                      std::optional<uint16_t> language) const {
  const std::optional<uint32_t> names = find_item(0, type, true);
  const std::optional<uint32_t> languages = names ? find_item(*names, name, true) : std::nullopt;
  std::vector<directory_item> items;
  if (!languages || !read_resource_directory(*languages, items)) return std::nullopt;
  for (const directory_item& item : items) {
    if (item.is_directory || !item.key.is_id) continue;
    // Without a language, the first language data entry is taken.
    if (language && item.key.id != *language) continue;
    std::optional<resource_entry> entry = read_data_entry(item.offset);
    // When the chosen entry cannot be read, the result is empty; later languages are not tried.
    if (!entry) return std::nullopt;
    entry->type = type;
    entry->name = name;
    entry->language = item.key.id;
    return entry;
  }
  return std::nullopt;
}

std::vector<resource_entry> pe_image::all_resources(size_t limit) const {
  std::vector<resource_entry> out;
  size_t budget = kResourceItemBudget;
  // Reads a directory and charges its items to the budget; false once the budget is spent.
  auto charge = [&](uint32_t offset, std::vector<directory_item>& items) {
    if (!read_resource_directory(offset, items)) items.clear();
    // Running out of budget ends the entire walk, keeping the entries already gathered.
    if (items.size() > budget) return false;
    budget -= items.size();
    return true;
  };
  std::vector<directory_item> types;
  if (!charge(0, types)) return out;
  for (const directory_item& type : types) {
    std::vector<directory_item> names;
    if (!type.is_directory) continue;
    if (!charge(type.offset, names)) return out;
    for (const directory_item& name : names) {
      std::vector<directory_item> languages;
      if (!name.is_directory) continue;
      if (!charge(name.offset, languages)) return out;
      for (const directory_item& language : languages) {
        if (language.is_directory || !language.key.is_id) continue;
        std::optional<resource_entry> entry = read_data_entry(language.offset);
        // An unreadable data entry is skipped, and the walk goes on.
        if (!entry) continue;
        entry->type = type.key;
        entry->name = name.key;
        entry->language = language.key.id;
        out.push_back(std::move(*entry));
        // The check follows the push, so a limit of 0 still returns one entry.
        if (out.size() >= limit) return out;
      }
    }
  }
  return out;
}

bool pe_image::read_resource(const resource_entry& entry, std::vector<uint8_t>& out,
                             size_t max_size) const {
  out.clear();
  if (entry.size > max_size) return false;
  // The whole data must map within one section or the headers, since its full size is the span
  // checked.
  const std::optional<uint64_t> at = rva_to_offset(entry.data_rva, entry.size);
  return at && read(*at, entry.size, out);
}

namespace {

// One block of a version resource:
//   wLength, wValueLength, wType (0 binary, 1 text), szKey (UTF-16, zero-terminated),
//   padding to 4 bytes, Value (wValueLength bytes, or UTF-16 units for text), padding to 4
//   bytes, child blocks up to wLength.
// Positions are relative to the start of the resource, where alignment is counted from.
struct version_block {
  std::u16string key;
  size_t value_begin = 0;
  size_t value_size = 0;  // in bytes, within the block
  bool is_text = false;
  size_t children_begin = 0;
  size_t end = 0;
};

std::optional<version_block> read_version_block(std::span<const uint8_t> data, size_t position,
                                                size_t limit) {
  assert(limit <= data.size());
  // Six bytes are needed for wLength, wValueLength and wType.
  if (position > limit || limit - position < 6) return std::nullopt;
  const size_t length = u16_at(&data[position]);
  if (length < 6) return std::nullopt;
  version_block block;
  // A block that claims more than its parent allows is cut at the parent's end.
  block.end = std::min(limit, position + length);
  const size_t value_length = u16_at(&data[position + 2]);
  block.is_text = u16_at(&data[position + 4]) == 1;
  size_t cursor = position + 6;
  bool terminated = false;
  while (cursor + 2 <= block.end) {
    const char16_t unit = static_cast<char16_t>(u16_at(&data[cursor]));
    cursor += 2;
    if (unit == 0) {
      terminated = true;
      break;
    }
    block.key.push_back(unit);
  }
  // A key with no terminating zero before the block's end rejects the block.
  if (!terminated) return std::nullopt;
  // At position 0 with the key "VS_VERSION_INFO" (15 units and a zero), the cursor is 6 + 32 = 38,
  // and the value begins at 40.
  block.value_begin = std::min(align4(cursor), block.end);
  // wValueLength counts UTF-16 units for text and bytes for binary.
  const size_t declared = block.is_text ? value_length * 2 : value_length;
  block.value_size = std::min(declared, block.end - block.value_begin);
  block.children_begin = std::min(align4(block.value_begin + block.value_size), block.end);
  return block;
}

// Calls `visit` for each child block of `parent`, in order.
template <class Visit>
void for_each_child(std::span<const uint8_t> data, const version_block& parent, Visit visit) {
  size_t position = parent.children_begin;
  // At most kMaxVersionChildren children are read, even if more bytes remain.
  for (size_t n = 0; n < kMaxVersionChildren && position < parent.end; ++n) {
    const std::optional<version_block> child = read_version_block(data, position, parent.end);
    if (!child) return;
    visit(*child);
    const size_t next = align4(child->end);
    // A child's end always lies past its start, because read_version_block needs at least six
    // bytes before the parent's end, so the loop always advances.
    assert(next > position);
    position = next;
  }
}

// A text value: UTF-16 units up to the first zero, within the block (the declared length is
// often wrong, so the block's end is the bound).
std::u16string text_value(std::span<const uint8_t> data, const version_block& block) {
  std::u16string out;
  // A declared size of 0 yields an empty text, even when bytes follow.
  if (block.value_size == 0) return out;
  for (size_t at = block.value_begin; at + 2 <= block.end; at += 2) {
    const char16_t unit = static_cast<char16_t>(u16_at(&data[at]));
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out;
}

void read_string_file_info(std::span<const uint8_t> data, const version_block& block,
                           version_info& out) {
  // String tables come two levels deep: each table holds key and text pairs.
  for_each_child(data, block, [&](const version_block& table) {
    version_string_table strings;
    strings.key = table.key;
    for_each_child(data, table, [&](const version_block& entry) {
      strings.strings.emplace_back(entry.key, text_value(data, entry));
    });
    out.string_tables.push_back(std::move(strings));
  });
}

void read_var_file_info(std::span<const uint8_t> data, const version_block& block,
                        version_info& out) {
  for_each_child(data, block, [&](const version_block& var) {
    // Only the "Translation" value is read, one 32-bit entry per four bytes of its declared value.
    if (var.key != u"Translation") return;
    for (size_t at = var.value_begin; at + 4 <= var.value_begin + var.value_size; at += 4)
      out.translations.push_back(u32_at(&data[at]));
  });
}

}  // namespace

bool parse_version_info(std::span<const uint8_t> data, version_info& out) {
  // Reset first, so that a failure returns an empty version_info.
  out = version_info{};
  const std::optional<version_block> root = read_version_block(data, 0, data.size());
  if (!root || root->key != u"VS_VERSION_INFO") return false;
  // The fixed part is kept only when the root's value is large enough and begins with the
  // signature; otherwise fixed stays unset.
  if (root->value_size >= kFixedFileInfoSize) {
    const uint8_t* v = &data[root->value_begin];
    if (u32_at(v) == kFixedFileInfoSignature) {
      fixed_file_info fixed;
      uint32_t* fields[] = {&fixed.signature,
                            &fixed.struct_version,
                            &fixed.file_version_ms,
                            &fixed.file_version_ls,
                            &fixed.product_version_ms,
                            &fixed.product_version_ls,
                            &fixed.flags_mask,
                            &fixed.flags,
                            &fixed.os,
                            &fixed.type,
                            &fixed.subtype,
                            &fixed.date_ms,
                            &fixed.date_ls};
      // Thirteen fields of four bytes make the 52 bytes.
      static_assert(sizeof fields / sizeof fields[0] * 4 == kFixedFileInfoSize);
      for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = u32_at(v + 4 * i);
      out.fixed = fixed;
    }
  }
  // Children are read even without a fixed part; children with other keys are ignored.
  for_each_child(data, *root, [&](const version_block& child) {
    if (child.key == u"StringFileInfo")
      read_string_file_info(data, child, out);
    else if (child.key == u"VarFileInfo")
      read_var_file_info(data, child, out);
  });
  return true;
}

std::optional<version_info> read_version_info(const pe_image& image) {
  const resource_key type = resource_key::of_id(kResourceVersion);
  const std::vector<resource_key> names = image.resource_names(type);
  if (names.empty()) return std::nullopt;
  const resource_key one = resource_key::of_id(1);
  // Name id 1 is preferred, and otherwise the first name listed.
  const resource_key& name =
      std::find(names.begin(), names.end(), one) != names.end() ? one : names.front();
  const std::vector<uint16_t> languages = image.resource_languages(type, name);
  if (languages.empty()) return std::nullopt;
  // The neutral language 0 is preferred, and otherwise the first language listed.
  const bool has_neutral = std::find(languages.begin(), languages.end(), 0) != languages.end();
  std::optional<resource_entry> entry =
      image.find_resource(type, name, has_neutral ? uint16_t{0} : languages.front());
  if (!entry) return std::nullopt;
  // A version block is at most 64 KiB long; whatever follows is never looked at.
  entry->size = std::min<uint32_t>(entry->size, 0xFFFF);
  std::vector<uint8_t> bytes;
  version_info info;
  if (!image.read_resource(*entry, bytes) || !parse_version_info(bytes, info)) return std::nullopt;
  return info;
}

}  // namespace platform
