/*
 * Checks which of three signature forms a PE file carries and whether it holds. verify_image looks
 * first for a trailer block before the certificate table or the end of the file, then for a
 * certificate-table entry of the maker's type, then for a fixed-size RCDATA resource; the first
 * form present decides the verdict. Each form builds its digest through hash_file, which streams
 * the image in chunks with the header_fields bytes read as zeros, then passes digest and signature
 * to signature_carries with that form's key. A form that is present starts as broken and is raised
 * to valid or expired only when every step succeeds.
 */
#include "modules/maker_signature.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <memory>

namespace os {
namespace {

// Bytes read per step, so memory use stays at one chunk whatever the file's size.
constexpr size_t kHashChunk = 64 * 1024;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFiletimeEpochDelta = 11644473600;

// Little-endian 64-bit value built from two 32-bit halves, low word first.
uint64_t u64_at(const uint8_t* p) {
  return platform::u32_at(p) | (uint64_t{platform::u32_at(p + 4)} << 32);
}

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
uint64_t align8(uint64_t n) {
  return (n + 7) & ~uint64_t{7};
}

}  // namespace

// Bytes in zeroed ranges are fed as zeros, so they still count toward the hashed length; bytes in
// skipped ranges are left out entirely. Both kinds are clipped to each chunk, so a range may span
// chunks. Returns the number of bytes fed, or nothing when a read or a hash update fails.
std::optional<uint64_t> hash_file(const platform::pe_image& image, platform::digest& hash,
                                  uint64_t begin, uint64_t end,
                                  const std::vector<byte_range>& zeroed,
                                  const std::vector<byte_range>& skipped) {
  assert(begin <= end);
  uint64_t hashed = 0;
  std::vector<uint8_t> chunk;
  for (uint64_t at = begin; at < end;) {
    const uint64_t chunk_end = std::min(end, at + kHashChunk);
    if (!image.read(at, static_cast<size_t>(chunk_end - at), chunk)) return std::nullopt;
    for (const byte_range& z : zeroed) {
      const uint64_t from = std::max(z.begin, at), to = std::min(z.end, chunk_end);
      if (from < to) std::memset(&chunk[from - at], 0, static_cast<size_t>(to - from));
    }
    // Feed the pieces of the chunk that no skipped range covers.
    uint64_t piece = at;
    // Each pass either feeds bytes up to the nearest skipped start after piece, or moves piece
    // past the skipped range it sits in. With a chunk [0, 65536) and one skipped range [100, 200),
    // [0, 100) is fed, piece jumps to 200, then [200, 65536) is fed: 65436 bytes.
    while (piece < chunk_end) {
      uint64_t piece_end = chunk_end;
      bool inside = false;
      for (const byte_range& s : skipped) {
        // The jump is capped at the chunk's end, so the next chunk handles the rest of a long
        // range.
        if (s.begin <= piece && piece < s.end) {
          piece = std::min(s.end, chunk_end);
          inside = true;
          break;
        }
        if (s.begin > piece) piece_end = std::min(piece_end, s.begin);
      }
      if (inside) continue;
      if (!hash.update(&chunk[piece - at], piece_end - piece)) return std::nullopt;
      hashed += piece_end - piece;
      piece = piece_end;
    }
    at = chunk_end;
  }
  return hashed;
}

// The 4-byte checksum, plus the 8-byte security directory entry when the headers have one. These
// are read as zeros by every digest.
std::vector<byte_range> header_fields(const platform::pe_image& image) {
  const platform::pe_headers& h = image.headers();
  std::vector<byte_range> out = {{h.checksum_offset, h.checksum_offset + 4}};
  if (h.security_entry_offset)
    out.push_back({h.security_entry_offset, h.security_entry_offset + 8});
  return out;
}

namespace {

template <size_t N>
bool finish(platform::digest& hash, std::array<uint8_t, N>& out) {
  // Fails when the hash ends in error or its length is not N, such as an MD5 result meeting a
  // 32-byte array.
  const std::optional<std::vector<uint8_t>> value = hash.finish();
  if (!value || value->size() != N) return false;
  std::copy(value->begin(), value->end(), out.begin());
  return true;
}

bool has_section(const platform::pe_image& image, const char* name) {
  const std::vector<platform::pe_section>& sections = image.headers().sections;
  return std::any_of(sections.begin(), sections.end(),
                     [&](const platform::pe_section& s) { return s.name == name; });
}

// A native file marked as keeping loader data at offset 128 (see kNativeMarker). The marker
// word itself lies in the bytes counted as zeros, so it is honoured only where those bytes
// are DOS stub: with the PE headers among them, anyone could rewrite the headers.
bool has_native_marker(const platform::pe_image& image) {
  // The marker word is read only for a native-subsystem file with an INIT section.
  if (image.headers().subsystem != kNativeSubsystem || !has_section(image, "INIT")) return false;
  if (image.headers().pe_offset < kNativeMarkerOffset + kNativeMarkedSize) return false;
  std::vector<uint8_t> word;
  // A short read counts as no marker.
  return image.read(kNativeMarkerOffset, 4, word) && platform::u32_at(word.data()) == kNativeMarker;
}

int kind_of_scheme(uint16_t scheme) {
  // Schemes 1, 2 and 3 map to consecutive kinds from kKindEntryScheme1. Any other value gives -1,
  // which parse_entry rejects.
  return scheme >= 1 && scheme <= 3 ? kKindEntryScheme1 + (scheme - 1) : -1;
}

bool parse_entry(const platform::pe_image& image, const platform::pe_certificate& header,
                 maker_entry& out) {
  // The first 8 bytes hold the table entry's own length, revision and type. The scheme is at byte
  // 8, and the signature-field size at byte 10 counts from byte 8.
  if (header.length < 8 || header.length > kMaxMakerEntrySize) return false;
  std::vector<uint8_t> bytes;
  if (!image.read(header.offset, header.length, bytes)) return false;
  if (bytes.size() < 12 || platform::u16_at(&bytes[4]) != kMakerCertificateRevision) return false;
  out.header = header;
  out.scheme = platform::u16_at(&bytes[8]);
  if (kind_of_scheme(out.scheme) < 0) return false;
  const size_t signature_field = platform::u16_at(&bytes[10]);
  // With length 300 and field 132, the signature is bytes 12 to 140 (128 bytes) and the records
  // are bytes 140 to 300. A field below 4 would not even cover the scheme and the field itself.
  if (signature_field < 4 || signature_field > header.length - 8) return false;
  out.signature.assign(bytes.begin() + 12, bytes.begin() + 8 + signature_field);
  out.records.assign(bytes.begin() + 8 + signature_field, bytes.end());
  if (!parse_maker_records(out.records, out.valid_until)) return false;
  // Padding up to the next 8-byte boundary (as far as the file goes) must be zeros: it is
  // left out of the digest, so anything there would ride along unsigned.
  const uint64_t end = header.offset + header.length;
  const uint64_t padded = std::min(align8(end), image.file_size());
  std::vector<uint8_t> padding;
  if (!image.read(end, static_cast<size_t>(padded - end), padding)) return false;
  return std::all_of(padding.begin(), padding.end(), [](uint8_t b) { return b == 0; });
}

// The trailer's digest ends with the block, so the block must follow everything the loader
// maps, and after it may come only the certificate table where a signed file keeps it.
bool trailer_block_in_place(const platform::pe_image& image, uint64_t block_offset) {
  if (block_offset < image.mapped_end()) return false;
  return !image.certificate_table() || image.certificate_table_ends_file();
}

}  // namespace

// The subtraction is guarded first so that a file shorter than the block cannot wrap around.
std::optional<uint64_t> trailer_block_offset(const platform::pe_image& image) {
  const std::optional<platform::pe_data_directory> table = image.certificate_table();
  const uint64_t end = table ? table->address : image.file_size();
  if (end < kTrailerSize || end - kTrailerSize < image.headers().headers_end) return std::nullopt;
  return end - kTrailerSize;
}

std::optional<trailer_block> find_trailer_block(const platform::pe_image& image) {
  const std::optional<uint64_t> offset = trailer_block_offset(image);
  std::vector<uint8_t> block;
  if (!offset || !image.read(*offset, kTrailerSize, block)) return std::nullopt;
  // Both magic words must match, as must the low 16 bits of the key-number word; its upper half is
  // ignored.
  if (std::memcmp(block.data(), kTrailerHead, 4) != 0 ||
      std::memcmp(&block[kTrailerTailOffset], kTrailerTail, 4) != 0)
    return std::nullopt;
  trailer_block out;
  out.offset = *offset;
  out.key_number = platform::u32_at(&block[kTrailerKeyNumberOffset]) & 0xFFFF;
  if (out.key_number != kTrailerKeyNumber) return std::nullopt;
  out.signature.assign(block.begin() + kTrailerSignatureOffset,
                       block.begin() + kTrailerSignatureOffset + kTrailerSignatureSize);
  return out;
}

// SHA-256 over the start of the file through the end of the block. The header fields, the block's
// own signature bytes and, for marked native files, the loader area are read as zeros. A
// certificate table after the block is not covered.
bool trailer_digest(const platform::pe_image& image, uint64_t block_offset, sha256_digest& out) {
  platform::digest hash(platform::digest_algorithm::sha256);
  if (!hash.ok()) return false;
  std::vector<byte_range> zeroed = header_fields(image);
  const uint64_t signature = block_offset + kTrailerSignatureOffset;
  zeroed.push_back({signature, signature + kTrailerSignatureSize});
  if (has_native_marker(image))
    zeroed.push_back({kNativeMarkerOffset, kNativeMarkerOffset + kNativeMarkedSize});
  return hash_file(image, hash, 0, block_offset + kTrailerSize, zeroed) && finish(hash, out);
}

// Records: {u16 type, u16 length (header included, >= 5), payload} up to the area's end.
bool parse_maker_records(std::span<const uint8_t> records, uint64_t& valid_until) {
  // An empty record area is accepted and leaves valid_until at 0. When several valid-until records
  // appear, the last one wins.
  valid_until = 0;
  size_t at = 0;
  while (at < records.size()) {
    if (records.size() - at < kRecordHeaderSize) return false;
    const uint16_t type = platform::u16_at(&records[at]);
    const size_t length = platform::u16_at(&records[at + 2]);
    // The length includes its header and is at least one byte more, so each step moves forward and
    // the loop ends.
    if (length < kRecordHeaderSize + 1 || length > records.size() - at) return false;
    const std::span<const uint8_t> payload =
        records.subspan(at + kRecordHeaderSize, length - kRecordHeaderSize);
    // These four types must end with two zero bytes. Types other than these and the two time
    // records pass unchecked.
    if (type >= 4 && type <= 7) {
      if (payload.size() < 2 || payload[payload.size() - 1] || payload[payload.size() - 2])
        return false;
    } else if (type == kRecordSigningTime || type == kRecordValidUntil) {
      if (length != kRecordHeaderSize + 8) return false;
      if (type == kRecordValidUntil) valid_until = u64_at(payload.data());
    }
    at += length;
  }
  return true;
}

// found and kind describe the first entry of the maker's type even when nothing is returned. This
// lets verify_image report the scheme a broken entry claimed.
std::optional<maker_entry> find_maker_entry(const platform::pe_image& image, bool& found,
                                            int& kind) {
  found = false;
  kind = -1;
  const std::vector<platform::pe_certificate> entries = image.certificates();
  const auto is_maker = [](const platform::pe_certificate& c) {
    return c.type == kMakerCertificateType;
  };
  const auto first = std::find_if(entries.begin(), entries.end(), is_maker);
  if (first == entries.end()) return std::nullopt;
  found = true;
  std::vector<uint8_t> scheme;
  if (first->length >= 10 && image.read(first->offset + 8, 2, scheme))
    kind = kind_of_scheme(platform::u16_at(scheme.data()));
  // The digest leaves out the entry alone: a second one, or a table anywhere but at the end
  // of the file, would carry bytes no signature covers.
  if (std::count_if(entries.begin(), entries.end(), is_maker) != 1) return std::nullopt;
  if (!image.certificate_table_ends_file()) return std::nullopt;
  maker_entry entry;
  if (!parse_entry(image, *first, entry)) return std::nullopt;
  return entry;
}

bool maker_entry_digest(const platform::pe_image& image, const platform::pe_certificate& entry,
                        std::span<const uint8_t> records, md5_digest& out) {
  platform::digest hash(platform::digest_algorithm::md5);
  if (!hash.ok()) return false;
  // The skipped range runs to the entry's 8-byte boundary, the padding parse_entry requires to be
  // zeros, but never past the file's end.
  const uint64_t entry_end = std::min(align8(entry.offset + entry.length), image.file_size());
  const std::optional<uint64_t> hashed = hash_file(
      image, hash, 0, image.file_size(), header_fields(image), {{entry.offset, entry_end}});
  if (!hashed) return false;
  static constexpr uint8_t kZeros[8] = {};
  // The hashed length is padded with zeros to a multiple of 8 (1003 bytes hashed adds 5 zeros).
  // Then the records, skipped along with the rest of the entry, are fed after it.
  if (!hash.update(kZeros, static_cast<size_t>(align8(*hashed) - *hashed))) return false;
  if (!hash.update(records)) return false;
  return finish(hash, out);
}

std::optional<platform::resource_entry> find_signature_resource(const platform::pe_image& image) {
  std::optional<platform::resource_entry> entry =
      image.find_resource(platform::resource_key::of_id(platform::kResourceRcData),
                          platform::resource_key::of_id(kSignatureResourceId));
  // Only an RCDATA entry with this id and exactly kResourceSignatureSize bytes counts.
  if (!entry || entry->size != kResourceSignatureSize) return std::nullopt;
  return entry;
}

// The format signs only the bytes before the resource directory: the resources themselves,
// any later section and anything after them may change without breaking the signature
// (which is why the library gate and program starts refuse this kind).
bool resource_digest(const platform::pe_image& image, md5_digest& out) {
  const std::optional<uint64_t> root = image.resource_root_offset();
  platform::digest hash(platform::digest_algorithm::md5);
  return root && hash.ok() && hash_file(image, hash, 0, *root, header_fields(image)) &&
         finish(hash, out);
}

// A missing key gives false, so that form stays at broken.
bool signature_carries(const platform::rsa_public_key* key, std::span<const uint8_t> signature,
                       std::span<const uint8_t> data) {
  return key && key->verify_pkcs1(data, signature);
}

// Seconds since 1970 become 100-nanosecond ticks since 1601: 0 gives 116444736000000000.
uint64_t filetime_from_unix(int64_t seconds) {
  return static_cast<uint64_t>(seconds + kFiletimeEpochDelta) * 10000000ull;
}

uint64_t filetime_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds divided by 100 give ticks in the same unit filetime_from_unix produces.
  const int64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  return static_cast<uint64_t>(ticks + kFiletimeEpochDelta * 10000000);
}

file_verdict verify_image(const platform::pe_image& image, const signing_keys& keys, uint64_t now) {
  file_verdict verdict;
  verdict.ok = true;
  if (const std::optional<trailer_block> block = find_trailer_block(image)) {
    // From here every early return reports a trailer that is present but broken.
    verdict.level = kSignatureBroken;
    verdict.kind = kKindTrailer;
    sha256_digest digest;
    if (!trailer_block_in_place(image, block->offset)) return verdict;
    if (!trailer_digest(image, block->offset, digest)) return verdict;
    // The trailer key signs kTrailerDigestPrefix followed by the digest, while the entry and
    // resource forms sign the bare MD5 digest.
    std::vector<uint8_t> expected(kTrailerDigestPrefix.begin(), kTrailerDigestPrefix.end());
    expected.insert(expected.end(), digest.begin(), digest.end());
    if (signature_carries(keys.get(key_role::trailer), block->signature, expected))
      verdict.level = kSignatureValid;
    return verdict;
  }
  bool found = false;
  int kind = -1;
  const std::optional<maker_entry> entry = find_maker_entry(image, found, kind);
  if (found) {
    verdict.level = kSignatureBroken;
    verdict.kind = kind;
    if (!entry) return verdict;
    // Scheme 1 has its own key; schemes 2 and 3 share one.
    const key_role role = entry->scheme == 1 ? key_role::entry_scheme1 : key_role::entry_schemes23;
    md5_digest digest;
    if (!maker_entry_digest(image, entry->header, entry->records, digest)) return verdict;
    if (!signature_carries(keys.get(role), entry->signature, digest)) return verdict;
    // Expiry is looked at only after the signature holds, so a bad signature stays broken. A
    // valid_until of 0 never expires, and one equal to now still counts as valid.
    const bool expired = entry->valid_until != 0 && entry->valid_until < now;
    verdict.level = expired ? kSignatureExpired : kSignatureValid;
    return verdict;
  }
  if (const std::optional<platform::resource_entry> resource = find_signature_resource(image)) {
    verdict.level = kSignatureBroken;
    verdict.kind = kKindResource;
    std::vector<uint8_t> signature;
    md5_digest digest;
    if (!image.read_resource(*resource, signature) || !resource_digest(image, digest))
      return verdict;
    if (signature_carries(keys.get(key_role::resource), signature, digest))
      verdict.level = kSignatureValid;
    return verdict;
  }
  // Reached only when none of the three forms is present.
  verdict.level = kNoSignature;
  return verdict;
}

}  // namespace os
