/*
 * Writes the maker's three signature forms into a PE file held as a byte vector: a fixed-size
 * trailer block, an entry in the certificate table, or a signature inside a 128-byte RT_RCDATA
 * resource. Each public function first opens the bytes as a pe_image, then finds or makes the slot
 * and writes the fields. It then reopens the image over the changed bytes, computes the digest
 * with the functions of modules/maker_signature.h, and signs it with raw PKCS #1 v1.5 type-1
 * padding through OpenSSL. Inserting or rebuilding the certificate table rewrites the security
 * directory to match. A failure leaves its reason in `error`, and steps already taken may have
 * changed the file.
 */
#include "tools/maker_signer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "modules/maker_signature.h"
#include "platform/pe_image.h"

namespace setlet_sign {
namespace {

// Little-endian, as PE fields are. vector::at throws std::out_of_range when a field would run past
// the buffer.
void put16(bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void put32(bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

void append16(bytes& b, uint16_t v) {
  b.resize(b.size() + 2);
  put16(b, b.size() - 2, v);
}

void pad8(bytes& b) {
  // Adding 7 and clearing the low three bits rounds up to a multiple of 8: a size of 13 becomes
  // 16, and 16 stays 16. New bytes are zeros.
  b.resize((b.size() + 7) & ~size_t{7}, 0);
}

// Most zero bytes a signer adds to reach the end of what the loader maps: the rounding of
// a last section's raw size to the largest file alignment.
constexpr uint64_t kMaxMappedPadding = 0x10000;

// Pads the file with zeros past every byte the loader maps and then to an 8-byte boundary,
// where a trailer block or a new certificate table goes: the verifier checks neither inside
// mapped bytes. False when the sections' raw data runs far past the file's end.
bool pad_past_mapped_bytes(bytes& file, const platform::pe_image& image, std::string& error) {
  const uint64_t mapped_end = image.mapped_end();
  // A short file is extended with zeros only within kMaxMappedPadding. For example, a mapped_end
  // of 0x3000 with a file size of 0x2A00 grows the file to 0x3000, then pad8 leaves it there.
  if (mapped_end > file.size() + kMaxMappedPadding) {
    error = "the headers or sections run past the end of the file";
    return false;
  }
  if (mapped_end > file.size()) file.resize(static_cast<size_t>(mapped_end), 0);
  pad8(file);
  return true;
}

// A certificate table already in the file must lie where the verifier looks for it.
bool check_table_ends_file(const platform::pe_image& image, std::string& error) {
  if (image.certificate_table_ends_file()) return true;
  error = "the certificate table is damaged or does not end the file";
  return false;
}

// The file opened as an image; false (with a reason) when it is not one.
bool open_image(const bytes& file, platform::memory_pe_source& source, platform::pe_image& image,
                std::string& error) {
  // The caller's source and image are reset over the current bytes, so a caller can reopen after
  // changing `file`.
  source = platform::memory_pe_source(file);
  if (image.open(source)) return true;
  error = "not a PE file";
  return false;
}

// PKCS #1 v1.5 type-1 signature over `data` as it stands (no digest is added).
bool sign_raw(EVP_PKEY* key, const uint8_t* data, size_t size, bytes& signature,
              std::string& error) {
  // The context is freed on every return path.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  size_t length = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &length, data, size) != 1) {
    error = "the key cannot sign";
    return false;
  }
  signature.resize(length);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, data, size) != 1) {
    error = "signing failed";
    return false;
  }
  // The second call may write fewer bytes than reported, so the vector is trimmed to the length it
  // returns.
  signature.resize(length);
  return true;
}

bool check_key_size(EVP_PKEY* key, size_t bytes_wanted, const char* what, std::string& error) {
  // EVP_PKEY_get_size gives the RSA modulus in bytes; the message multiplies by 8 to name bits. A
  // wanted size of 512 means a 4096-bit key.
  if (static_cast<size_t>(EVP_PKEY_get_size(key)) == bytes_wanted) return true;
  error = std::string(what) + " needs a " + std::to_string(bytes_wanted * 8) + "-bit RSA key";
  return false;
}

// The security directory entry now names the table at `address` of `size` bytes.
bool set_certificate_table(bytes& file, uint32_t address, uint32_t size, std::string& error) {
  platform::memory_pe_source source(file);
  platform::pe_image image;
  if (!open_image(file, source, image, error)) return false;
  // The file offset of the directory's address field, with the size field 4 bytes after it; 0
  // means the optional header has no such entry.
  const uint64_t entry = image.headers().security_entry_offset;
  if (entry == 0) {
    error = "the optional header has no security directory";
    return false;
  }
  put32(file, entry, address);
  put32(file, entry + 4, size);
  return true;
}

}  // namespace

key_ptr read_private_key(std::string_view pem, std::string& error) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (!key) {
    error = "no PEM private key";
    return nullptr;
  }
  // Wrapped before the type check, so a non-RSA key is freed when null is returned.
  key_ptr out(key, &EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    error = "the key is not an RSA key";
    return nullptr;
  }
  return out;
}

bool sign_trailer(bytes& file, EVP_PKEY* key, const trailer_options& options, std::string& error) {
  if (!check_key_size(key, os::kTrailerSignatureSize, "a trailer block", error)) return false;
  platform::memory_pe_source source(file);
  platform::pe_image image;
  if (!open_image(file, source, image, error)) return false;

  // Refill a block that is there; else make room for one.
  uint64_t offset = 0;
  // An existing block is reused only when both its head and tail markers match; otherwise a new
  // one is made.
  const std::optional<uint64_t> existing = os::trailer_block_offset(image);
  const std::optional<platform::pe_data_directory> table = image.certificate_table();
  if (existing && std::memcmp(&file[*existing], os::kTrailerHead, 4) == 0 &&
      std::memcmp(&file[*existing + os::kTrailerTailOffset], os::kTrailerTail, 4) == 0) {
    offset = *existing;
  } else if (table) {
    if (!check_table_ends_file(image, error)) return false;
    // The block takes the table's place, and the table moves up by kTrailerSize. For example, a
    // table at 0x5000 ends up at 0x5000 + kTrailerSize with its size unchanged, and the directory
    // is rewritten to say so.
    offset = table->address;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(offset), os::kTrailerSize, 0);
    if (!set_certificate_table(file, static_cast<uint32_t>(offset + os::kTrailerSize), table->size,
                               error))
      return false;
  } else if (image.headers().directory(platform::kSecurityDirectory).address != 0) {
    error = "the security directory points outside the file";
    return false;
  } else {
    // A certificate table added later starts right after the block.
    if (!pad_past_mapped_bytes(file, image, error)) return false;
    // After padding, the block begins on an 8-byte boundary at the old end of the file.
    offset = file.size();
    file.resize(file.size() + os::kTrailerSize, 0);
  }

  uint8_t* block = &file[offset];
  // A refilled block is cleared whole first, so none of an older name or signature survives.
  std::memset(block, 0, os::kTrailerSize);
  std::memcpy(block, os::kTrailerHead, 4);
  std::memcpy(block + os::kTrailerTailOffset, os::kTrailerTail, 4);
  // One UTF-16 unit is held back for the terminating zero. For example, a 128-byte name field
  // keeps at most 63 units, and longer names are cut.
  const size_t name_units = std::min(options.file_name.size(), os::kTrailerNameSize / 2 - 1);
  for (size_t i = 0; i < name_units; ++i)
    put16(file, offset + os::kTrailerNameOffset + 2 * i, options.file_name[i]);
  put32(file, offset + os::kTrailerKeyNumberOffset, options.key_number);
  put32(file, offset + os::kTrailerTimeOffset, options.signing_time);

  // The insertions and resizes above changed the bytes, so the image is reopened before the digest
  // is computed over the final layout.
  source = platform::memory_pe_source(file);
  if (!open_image(file, source, image, error)) return false;
  os::sha256_digest digest;
  if (!os::trailer_digest(image, offset, digest)) {
    error = "cannot read the file to sign it";
    return false;
  }
  // sign_raw adds nothing of its own, so the fixed prefix followed by the SHA-256 digest is
  // exactly what the padding wraps.
  bytes data(os::kTrailerDigestPrefix.begin(), os::kTrailerDigestPrefix.end());
  data.insert(data.end(), digest.begin(), digest.end());
  bytes signature;
  if (!sign_raw(key, data.data(), data.size(), signature, error)) return false;
  // check_key_size made the signature exactly kTrailerSignatureSize bytes, so it fills the
  // signature field.
  std::copy(signature.begin(), signature.end(),
            file.begin() + static_cast<std::ptrdiff_t>(offset + os::kTrailerSignatureOffset));
  return true;
}

entry_record text_record(uint16_t type, const std::u16string& text) {
  entry_record record{type, {}};
  // Each unit is written little-endian, then a zero unit: u"ab" becomes 61 00 62 00 00 00.
  for (char16_t c : text) append16(record.payload, c);
  append16(record.payload, 0);
  return record;
}

entry_record time_record(uint16_t type, uint64_t filetime) {
  entry_record record{type, bytes(8)};
  // FILETIME layout: low 32 bits first, then the high 32 bits.
  put32(record.payload, 0, static_cast<uint32_t>(filetime));
  put32(record.payload, 4, static_cast<uint32_t>(filetime >> 32));
  return record;
}

bool sign_entry(bytes& file, EVP_PKEY* key, const entry_options& options, std::string& error) {
  if (options.scheme < 1 || options.scheme > 3) {
    error = "the signing scheme is 1, 2 or 3";
    return false;
  }
  platform::memory_pe_source source(file);
  platform::pe_image image;
  if (!open_image(file, source, image, error)) return false;

  // The entries to keep, copied as they lie (each rounded up to 8 bytes).
  bytes table;
  uint64_t table_offset = 0;
  if (const std::optional<platform::pe_data_directory> existing = image.certificate_table()) {
    if (!check_table_ends_file(image, error)) return false;
    table_offset = existing->address;
    // Every certificate except the maker's own type is copied as it lies, up to its 8-byte-rounded
    // end but never past the file. Dropping the maker's entries makes the new entry replace them.
    for (const platform::pe_certificate& c : image.certificates()) {
      if (c.type == os::kMakerCertificateType) continue;
      const uint64_t end =
          std::min<uint64_t>((c.offset + c.length + 7) & ~uint64_t{7}, file.size());
      table.insert(table.end(), file.begin() + static_cast<std::ptrdiff_t>(c.offset),
                   file.begin() + static_cast<std::ptrdiff_t>(end));
      pad8(table);
    }
  } else if (image.headers().directory(platform::kSecurityDirectory).address != 0) {
    error = "the security directory points outside the file";
    return false;
  } else {
    // Without a table, the new table starts at the padded end of the file.
    if (!pad_past_mapped_bytes(file, image, error)) return false;
    table_offset = file.size();
  }

  bytes records;
  for (const entry_record& r : options.records) {
    const size_t length = os::kRecordHeaderSize + r.payload.size();
    // The 16-bit length field of a record counts its header as well as the payload.
    if (length > 0xFFFF) {
      error = "a record is too long";
      return false;
    }
    append16(records, r.type);
    append16(records, static_cast<uint16_t>(length));
    records.insert(records.end(), r.payload.begin(), r.payload.end());
  }
  records.insert(records.end(), options.raw_records.begin(), options.raw_records.end());

  const size_t signature_size = static_cast<size_t>(EVP_PKEY_get_size(key));
  // The entry consists of a 12-byte header, then room for the signature, then the records. With a
  // 2048-bit key and 40 bytes of records, that is 12 + 256 + 40 = 308. The length field holds this
  // unpadded count.
  const size_t length = 12 + signature_size + records.size();
  if (length > os::kMaxMakerEntrySize) {
    error = "the entry would be longer than 8192 bytes";
    return false;
  }
  // The offset is taken before the entry is appended. After reopening, the new entry must be found
  // there as the table's last certificate.
  const size_t entry_offset = static_cast<size_t>(table_offset) + table.size();
  bytes entry(12 + signature_size, 0);
  put32(entry, 0, static_cast<uint32_t>(length));
  put16(entry, 4, os::kMakerCertificateRevision);
  put16(entry, 6, os::kMakerCertificateType);
  put16(entry, 8, options.scheme);
  put16(entry, 10, static_cast<uint16_t>(4 + signature_size));
  entry.insert(entry.end(), records.begin(), records.end());
  pad8(entry);
  table.insert(table.end(), entry.begin(), entry.end());

  // The file is truncated at the table's start, dropping the old table and anything after it, and
  // the rebuilt table is written in its place.
  file.resize(static_cast<size_t>(table_offset));
  file.insert(file.end(), table.begin(), table.end());
  if (!set_certificate_table(file, static_cast<uint32_t>(table_offset),
                             static_cast<uint32_t>(table.size()), error))
    return false;

  source = platform::memory_pe_source(file);
  if (!open_image(file, source, image, error)) return false;
  const std::vector<platform::pe_certificate> entries = image.certificates();
  os::md5_digest digest;
  // An empty list, or a last entry at another offset, means the image does not see the entry just
  // written, so no digest is taken.
  if (entries.empty() || entries.back().offset != entry_offset ||
      !os::maker_entry_digest(image, entries.back(), records, digest)) {
    error = "cannot read the file to sign it";
    return false;
  }
  bytes signature;
  if (!sign_raw(key, digest.data(), digest.size(), signature, error)) return false;
  // The signature fills the zeroed room right after the 12-byte header.
  std::copy(signature.begin(), signature.end(),
            file.begin() + static_cast<std::ptrdiff_t>(entry_offset + 12));
  return true;
}

bool sign_resource(bytes& file, EVP_PKEY* key, std::string& error) {
  if (!check_key_size(key, os::kResourceSignatureSize, "a resource signature", error)) return false;
  platform::memory_pe_source source(file);
  platform::pe_image image;
  if (!open_image(file, source, image, error)) return false;
  const std::optional<platform::resource_entry> resource = os::find_signature_resource(image);
  const std::optional<uint64_t> root = image.resource_root_offset();
  const std::optional<uint64_t> data =
      resource ? image.rva_to_offset(resource->data_rva, resource->size) : std::nullopt;
  // All three are needed: the resource itself, the resource directory's file offset, and a file
  // offset for the resource's data.
  if (!resource || !root || !data) {
    error = "the file has no 128-byte RT_RCDATA resource " +
            std::to_string(os::kSignatureResourceId) + " to hold the signature";
    return false;
  }
  if (*data < *root) {
    error = "the signature resource lies before the resource directory";
    return false;
  }
  // The digest is taken from the file as it stands, before the signature is written over the
  // resource data.
  os::md5_digest digest;
  if (!os::resource_digest(image, digest)) {
    error = "cannot read the file to sign it";
    return false;
  }
  bytes signature;
  if (!sign_raw(key, digest.data(), digest.size(), signature, error)) return false;
  // The 1024-bit key gives a 128-byte signature, which fills the resource data exactly.
  std::copy(signature.begin(), signature.end(), file.begin() + static_cast<std::ptrdiff_t>(*data));
  return true;
}

}  // namespace setlet_sign
