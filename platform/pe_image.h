// The one reader of Windows executables (PE32 and PE32+ images) in the code base: headers,
// section table, certificate table, resource directory and version resources. It never calls
// the system's loader and trusts nothing in the file: every offset and size is checked against
// the file before a byte is read, every loop is bounded, and the resource tree is walked
// through its three fixed levels only.
//
// Model of the image that is accepted:
//   DOS header ("MZ", e_lfanew at 0x3C) -> "PE\0\0" -> file header (20 bytes)
//   -> optional header (magic 0x10B or 0x20B, at most 16 data directories, as many as
//      SizeOfOptionalHeader holds) -> section table (at most 96 sections of 40 bytes)
//   security directory: a file offset and size of the certificate table, a sequence of
//      WIN_CERTIFICATE entries on 8-byte boundaries (length, revision, type, body)
//   resource directory: type -> name -> language; each level an IMAGE_RESOURCE_DIRECTORY
//      with named entries before id entries; leaves are IMAGE_RESOURCE_DATA_ENTRY records
//      whose data is addressed by RVA
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace platform {

// Where the reader takes its bytes from.
class pe_source {
 public:
  virtual ~pe_source() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `count` bytes at `offset` (the reader has checked they lie in the file).
  virtual bool read(uint64_t offset, void* out, size_t count) const = 0;
};

// Bytes already in memory.
class memory_pe_source : public pe_source {
 public:
  explicit memory_pe_source(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read(uint64_t offset, void* out, size_t count) const override;

 private:
  std::span<const uint8_t> bytes_;
};

// A file on disk, opened for reading only. `open` takes a Windows-form (or host) path and
// accepts regular files only, so a device or a pipe never blocks a reader.
class file_pe_source : public pe_source {
 public:
  // Opens a file (Windows-form or host path) for reading; folders and devices fail.
  bool open(const std::string& path) { return file_.open(path); }
  uint64_t size() const override { return file_.size(); }
  bool read(uint64_t offset, void* out, size_t count) const override {
    return file_.read_at(offset, out, count);
  }

 private:
  read_only_file file_;
};

// Little-endian numbers at a byte position (the file's byte order).
inline uint16_t u16_at(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t u32_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline constexpr uint16_t kPe32Magic = 0x10B;
inline constexpr uint16_t kPe32PlusMagic = 0x20B;
inline constexpr size_t kMaxSections = 96;
inline constexpr size_t kMaxCertificates = 256;

// Data directory slots.
inline constexpr size_t kResourceDirectory = 2;
inline constexpr size_t kSecurityDirectory = 4;

// Resource types the code base looks for.
inline constexpr uint16_t kResourceIcon = 3;
inline constexpr uint16_t kResourceString = 6;
inline constexpr uint16_t kResourceRcData = 10;
inline constexpr uint16_t kResourceGroupIcon = 14;
inline constexpr uint16_t kResourceVersion = 16;

struct pe_section {
  std::string name;  // up to 8 bytes, without trailing zeros
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
  uint32_t characteristics = 0;
};

struct pe_data_directory {
  uint32_t address = 0;  // an RVA, except for the security directory (a file offset)
  uint32_t size = 0;
};

struct pe_headers {
  uint32_t pe_offset = 0;  // e_lfanew
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t magic = 0;  // kPe32Magic or kPe32PlusMagic
  uint16_t subsystem = 0;
  uint32_t size_of_headers = 0;
  uint32_t size_of_image = 0;
  uint32_t file_alignment = 0;
  uint32_t checksum = 0;
  uint64_t checksum_offset = 0;  // file offset of the 4-byte CheckSum field
  // File offset of the 8-byte security directory entry; 0 when the optional header holds
  // no such entry.
  uint64_t security_entry_offset = 0;
  uint64_t headers_end = 0;  // end of the section table
  std::vector<pe_data_directory> directories;
  std::vector<pe_section> sections;

  bool is_pe32_plus() const { return magic == kPe32PlusMagic; }
  pe_data_directory directory(size_t index) const {
    return index < directories.size() ? directories[index] : pe_data_directory{};
  }
};

// One WIN_CERTIFICATE entry of the certificate table.
struct pe_certificate {
  uint64_t offset = 0;  // file offset of the entry (its length field)
  uint32_t length = 0;  // dwLength, header included
  uint16_t revision = 0;
  uint16_t type = 0;
};

// A resource type or name: a 16-bit id or a text.
struct resource_key {
  bool is_id = true;
  uint16_t id = 0;
  std::u16string name;

  static resource_key of_id(uint16_t id) { return {true, id, {}}; }
  static resource_key of_name(std::u16string name) { return {false, 0, std::move(name)}; }
  bool operator==(const resource_key& other) const {
    return is_id == other.is_id && (is_id ? id == other.id : name == other.name);
  }
};

// A leaf of the resource tree.
struct resource_entry {
  resource_key type;
  resource_key name;
  uint16_t language = 0;
  uint32_t data_rva = 0;
  uint32_t size = 0;
  uint32_t code_page = 0;
};

class pe_image {
 public:
  // Reads and checks the headers and the section table; false when `source` is not a PE
  // image (the object is then unusable). `source` must outlive the object.
  bool open(const pe_source& source);

  const pe_headers& headers() const { return headers_; }
  uint64_t file_size() const { return file_size_; }

  // The file offset of `length` bytes at `rva`, when they all lie in the file: inside the
  // raw data of one section, or inside the headers.
  std::optional<uint64_t> rva_to_offset(uint32_t rva, uint32_t length = 0) const;

  // Reads `count` bytes at a file offset; false when they do not all lie in the file.
  bool read(uint64_t offset, size_t count, std::vector<uint8_t>& out) const;

  // The certificate table named by the security directory: its file offset and size, when
  // the directory is set and the table lies after the headers and within the file.
  std::optional<pe_data_directory> certificate_table() const;

  // Where the bytes the loader maps from the file end: past the headers (SizeOfHeaders) and
  // the raw data of every section, each section's size rounded up to the file alignment as
  // the loader rounds it.
  uint64_t mapped_end() const;

  // Whether the certificate table lies where a signed file keeps it: on an 8-byte boundary at
  // or past mapped_end(), covered exactly by its entries, and followed by nothing but zero
  // bytes up to the next 8-byte boundary. Signatures leave the table (or part of it) out of
  // their digest, so anywhere else it could hide bytes the loader maps or that follow it.
  bool certificate_table_ends_file() const;

  // The entries of the certificate table in order, at most kMaxCertificates. Reading stops
  // at the first entry that is shorter than its header or passes the table's end; `complete`
  // tells whether the entries covered the whole table.
  std::vector<pe_certificate> certificates(bool* complete = nullptr) const;

  // File offset of the root of the resource directory, when it lies in the file.
  std::optional<uint64_t> resource_root_offset() const;

  // Names under a resource type, in directory order.
  std::vector<resource_key> resource_names(const resource_key& type) const;

  // Languages of one resource, in directory order.
  std::vector<uint16_t> resource_languages(const resource_key& type,
                                           const resource_key& name) const;

  // The resource of that type and name in `language`, or in the first language listed when
  // no language is given.
  std::optional<resource_entry> find_resource(const resource_key& type, const resource_key& name,
                                              std::optional<uint16_t> language = {}) const;

  // Every leaf of the tree in directory order, at most `limit` of them.
  std::vector<resource_entry> all_resources(size_t limit = 65536) const;

  // The bytes of a resource, when they lie in the file and number at most `max_size`.
  bool read_resource(const resource_entry& entry, std::vector<uint8_t>& out,
                     size_t max_size = 64 << 20) const;

 private:
  struct directory_item {
    resource_key key;
    uint32_t offset = 0;  // from the resource root
    bool is_directory = false;
  };
  bool read_headers();
  bool read_resource_directory(uint32_t offset, std::vector<directory_item>& out) const;
  bool read_resource_name(uint32_t offset, std::u16string& out) const;
  std::optional<uint32_t> find_item(uint32_t directory, const resource_key& key,
                                    bool want_directory) const;
  std::optional<resource_entry> read_data_entry(uint32_t offset) const;
  bool read_u32_at(uint64_t offset, uint32_t& value) const;

  const pe_source* source_ = nullptr;
  uint64_t file_size_ = 0;
  pe_headers headers_;
};

// VS_FIXEDFILEINFO.
struct fixed_file_info {
  uint32_t signature = 0;
  uint32_t struct_version = 0;
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
  uint32_t flags_mask = 0;
  uint32_t flags = 0;
  uint32_t os = 0;
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t date_ms = 0;
  uint32_t date_ls = 0;
};

inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

struct version_string_table {
  std::u16string key;  // language and code page as eight hex digits, e.g. u"040904b0"
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct version_info {
  std::optional<fixed_file_info> fixed;
  std::vector<version_string_table> string_tables;
  std::vector<uint32_t> translations;  // VarFileInfo\Translation: language | code page << 16
};

// Parses a VS_VERSIONINFO block (the data of an RT_VERSION resource). False when the root
// block is not a VS_VERSIONINFO; malformed children end the parse of their parent early.
bool parse_version_info(std::span<const uint8_t> data, version_info& out);

// The version resource of an image: type RT_VERSION, name 1 when present (else the first
// name), language neutral when present (else the first language listed).
std::optional<version_info> read_version_info(const pe_image& image);

}  // namespace platform
