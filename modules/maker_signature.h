// The maker's own signature formats in a PE file, and the built-in verifier that reads them.
// The signing tool (tools/maker_signer.cpp) writes the same formats with the digests below.
//
// Trailer block: 664 bytes that end where the certificate table starts (or, without a table,
// at the end of the file) and start after the PE headers:
//   0 "olWc" | 4 file name, UTF-16, 128 bytes | 132 key number (low 16 bits) | 136 signing
//   time | 140 zero | 144 RSA signature, 512 bytes | 656 zero | 660 "=82b"
//   Signed: SHA-256 of the file up to the block's end, the header checksum, the security
//   directory entry and the signature field counted as zeros; the signed data is the
//   15-byte prefix kTrailerDigestPrefix followed by the digest. Only a block past every
//   byte the loader maps, followed by nothing or by a certificate table that ends the file
//   (pe_image::certificate_table_ends_file), is checked.
// Certificate entry: the first WIN_CERTIFICATE of type 0xF000 (revision 0x0100):
//   0 length L | 4 revision | 6 type | 8 scheme 1..3 | 10 S = 4 + signature length |
//   12 RSA signature | 8+S records to L: {u16 type, u16 length >= 5 (header included),
//   payload}; types 4..7 texts ending in a zero UTF-16 unit, 8 signing time and 9 end of
//   validity (one FILETIME each, record length 12); padding to 8 bytes must be zero.
//   Signed: MD5 over the file with the checksum and security entry as zeros and the 0xF000
//   entry (rounded up to 8 bytes) left out, zero-padded to a multiple of 8 bytes, followed
//   by the record area; the signed data is the bare 16-byte digest. Only an entry that is
//   the one 0xF000 entry of a certificate table ending the file is checked, so every other
//   byte (other entries included) is digested.
// Resource signature: RT_RCDATA kSignatureResourceId, first language, exactly 128 bytes.
//   Signed: MD5 of the file up to the resource directory, checksum and security entry as
//   zeros; the signed data is the bare 16-byte digest.
// Every signature is an RSA PKCS #1 v1.5 block of type 1 (00 01, eight or more FF, 00, data),
// stored big-endian, as long as the key's modulus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "modules/signatures.h"
#include "modules/signing_keys.h"
#include "platform/crypto.h"
#include "platform/pe_image.h"

namespace os {

inline constexpr size_t kTrailerSize = 664;
inline constexpr size_t kTrailerNameOffset = 4;
inline constexpr size_t kTrailerNameSize = 128;
inline constexpr size_t kTrailerKeyNumberOffset = 132;
inline constexpr size_t kTrailerTimeOffset = 136;
inline constexpr size_t kTrailerSignatureOffset = 144;
inline constexpr size_t kTrailerSignatureSize = 512;
inline constexpr size_t kTrailerTailOffset = 660;
inline constexpr char kTrailerHead[4] = {'o', 'l', 'W', 'c'};
inline constexpr char kTrailerTail[4] = {'=', '8', '2', 'b'};
// The only key number in use: the trailer-block key.
inline constexpr uint32_t kTrailerKeyNumber = 1;
inline constexpr std::array<uint8_t, 15> kTrailerDigestPrefix = {
    0x30, 0x2D, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x20};

// Native-subsystem files (drivers) with an INIT section and this word at file offset 128
// keep loader data there: those 144 bytes are counted as zeros in the trailer digest too,
// provided they lie before the PE headers.
inline constexpr uint32_t kNativeMarkerOffset = 128;
inline constexpr uint32_t kNativeMarker = 0x6E726154;  // "Tarn"
inline constexpr size_t kNativeMarkedSize = 144;
inline constexpr uint16_t kNativeSubsystem = 1;

inline constexpr uint16_t kMakerCertificateType = 0xF000;
inline constexpr uint16_t kMakerCertificateRevision = 0x0100;
inline constexpr size_t kMaxMakerEntrySize = 8192;
inline constexpr uint16_t kRecordSigningTime = 8;
inline constexpr uint16_t kRecordValidUntil = 9;
inline constexpr size_t kRecordHeaderSize = 4;

inline constexpr uint16_t kSignatureResourceId = 4011;
inline constexpr size_t kResourceSignatureSize = 128;

using sha256_digest = std::array<uint8_t, 32>;
using md5_digest = std::array<uint8_t, 16>;

// A trailer block that counts as present: both magics, a known key number.
struct trailer_block {
  uint64_t offset = 0;
  uint32_t key_number = 0;
  std::vector<uint8_t> signature;
};

// Where a trailer block would start: kTrailerSize bytes before the certificate table (or the
// end of the file), when that lies after the headers.
std::optional<uint64_t> trailer_block_offset(const platform::pe_image& image);
std::optional<trailer_block> find_trailer_block(const platform::pe_image& image);
bool trailer_digest(const platform::pe_image& image, uint64_t block_offset, sha256_digest& out);

// A parsed certificate entry of the maker's type.
struct maker_entry {
  platform::pe_certificate header;
  uint16_t scheme = 0;
  std::vector<uint8_t> signature;
  std::vector<uint8_t> records;  // the record area, from 8 + S to the entry's end
  uint64_t valid_until = 0;      // FILETIME of the last validity record, 0 when none
};

// The first entry of the maker's type, parsed; `found` tells whether one exists at all, and
// `kind` receives the kind its scheme names (-1 when the scheme is unreadable or unknown).
// Nothing when there is none, when it does not parse, when the table holds a second one or
// when the table does not end the file.
std::optional<maker_entry> find_maker_entry(const platform::pe_image& image, bool& found,
                                            int& kind);
// Parses a record area; false on a malformed or truncated record.
bool parse_maker_records(std::span<const uint8_t> records, uint64_t& valid_until);
// The digest the entry `entry` signs: every byte of the file but that entry's.
bool maker_entry_digest(const platform::pe_image& image, const platform::pe_certificate& entry,
                        std::span<const uint8_t> records, md5_digest& out);

// The resource signature: a 128-byte RT_RCDATA resource under kSignatureResourceId.
std::optional<platform::resource_entry> find_signature_resource(const platform::pe_image& image);
bool resource_digest(const platform::pe_image& image, md5_digest& out);

// Whether a PKCS #1 v1.5 type-1 signature made with `key` carries exactly `data`; false
// when there is no key.
bool signature_carries(const platform::rsa_public_key* key, std::span<const uint8_t> signature,
                       std::span<const uint8_t> data);

struct byte_range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// Hashes the file bytes [begin, end) into `hash`, counting the bytes of `zeroed` ranges as
// zeros and leaving out those of `skipped` ranges (which must not overlap). Returns the
// number of bytes hashed, or nothing when a read fails.
std::optional<uint64_t> hash_file(const platform::pe_image& image, platform::digest& hash,
                                  uint64_t begin, uint64_t end,
                                  const std::vector<byte_range>& zeroed,
                                  const std::vector<byte_range>& skipped = {});

// The header fields every file digest counts as zeros: the checksum and the security
// directory entry.
std::vector<byte_range> header_fields(const platform::pe_image& image);

// FILETIME (100 ns since 1601) of a time given in seconds since 1970.
uint64_t filetime_from_unix(int64_t seconds);
// The current time as a FILETIME.
uint64_t filetime_now();

// The verdict for an opened image with the given keys, at `now` (a FILETIME).
file_verdict verify_image(const platform::pe_image& image, const signing_keys& keys, uint64_t now);

}  // namespace os
