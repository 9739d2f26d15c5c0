// Builds the archives the extraction tests unpack, so that no archive is kept as a fixture:
// zip files through minizip's writer (deflated entries, or stored ones with any CRC claimed)
// and cabinets laid out byte by byte (one folder of uncompressed data blocks, as the public
// cabinet format describes them).
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace setlet_test {

struct zip_entry {
  std::string name;
  std::string data;
  bool damaged_crc = false;  // stored with a CRC that does not match the data
};

// Writes a zip archive to a host path; false when minizip fails.
inline bool write_zip(const std::string& path, const std::vector<zip_entry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const zip_entry& e : entries) {
    zip_fileinfo info{};
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    if (e.damaged_crc) {
      // Raw (stored) data whose recorded CRC is off by one bit.
      ok = ok && zipOpenNewFileInZip2(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      0, 0, 1) == ZIP_OK;
      ok = ok &&
           zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
      ok = ok && zipCloseFileInZipRaw(zip, e.data.size(), crc ^ 1) == ZIP_OK;
      continue;
    }
    ok = ok && zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
    ok = ok &&
         zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

struct cab_entry {
  std::string name;
  std::string data;
};

inline void cab_put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}

inline void cab_put32(std::string& b, uint32_t v) {
  cab_put16(b, static_cast<uint16_t>(v));
  cab_put16(b, static_cast<uint16_t>(v >> 16));
}

// A cabinet of one folder without compression: header, folder, file records, then the
// files' bytes one after another in data blocks of at most 32768 bytes (checksums 0: none).
// `flags` goes into the header as it is (1 and 2 mark a cabinet of a set, whose header then
// names its neighbours).
inline std::string cabinet_bytes(const std::vector<cab_entry>& entries, uint16_t flags = 0) {
  constexpr size_t kHeader = 36, kFolder = 8, kBlock = 32768;
  std::string neighbours;
  if (flags & 1) neighbours += std::string("prev.cab\0disk1\0", 15);
  if (flags & 2) neighbours += std::string("next.cab\0disk2\0", 15);
  std::string files, data;
  for (const cab_entry& e : entries) {
    cab_put32(files, static_cast<uint32_t>(e.data.size()));
    cab_put32(files, static_cast<uint32_t>(data.size()));   // offset in the folder
    cab_put16(files, 0);                                    // folder 0
    cab_put16(files, ((2024 - 1980) << 9) | (1 << 5) | 1);  // date
    cab_put16(files, 0);                                    // time
    cab_put16(files, 0x20);                                 // archive attribute
    files += e.name;
    files += '\0';
    data += e.data;
  }
  const size_t files_at = kHeader + neighbours.size() + kFolder;
  const size_t blocks_at = files_at + files.size();
  std::string blocks;
  size_t block_count = 0;
  for (size_t at = 0; at < data.size() || (at == 0 && block_count == 0); at += kBlock) {
    const size_t n = std::min(kBlock, data.size() - at);
    cab_put32(blocks, 0);
    cab_put16(blocks, static_cast<uint16_t>(n));
    cab_put16(blocks, static_cast<uint16_t>(n));
    blocks += data.substr(at, n);
    ++block_count;
    if (n == 0) break;
  }
  std::string cab = "MSCF";
  cab_put32(cab, 0);
  cab_put32(cab, static_cast<uint32_t>(blocks_at + blocks.size()));
  cab_put32(cab, 0);
  cab_put32(cab, static_cast<uint32_t>(files_at));
  cab_put32(cab, 0);
  cab += '\x03';
  cab += '\x01';
  cab_put16(cab, 1);  // folders
  cab_put16(cab, static_cast<uint16_t>(entries.size()));
  cab_put16(cab, flags);
  cab_put16(cab, 0x1234);               // set id
  cab_put16(cab, (flags & 1) ? 1 : 0);  // number in the set
  cab += neighbours;
  cab_put32(cab, static_cast<uint32_t>(blocks_at));
  cab_put16(cab, static_cast<uint16_t>(block_count));
  cab_put16(cab, 0);  // no compression
  return cab + files + blocks;
}

}  // namespace setlet_test
