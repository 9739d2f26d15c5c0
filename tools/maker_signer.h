// The signing side of the maker's own signature formats (see modules/maker_signature.h):
// writes a trailer block, a certificate-table entry or a resource signature into a PE file
// held in memory, signed with a private key. Used by setlet-sign and by the tests that make
// signed fixtures.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace setlet_sign {

using bytes = std::vector<uint8_t>;
using key_ptr = std::shared_ptr<EVP_PKEY>;

// An RSA private key from PEM text; null (with a reason in `error`) otherwise.
key_ptr read_private_key(std::string_view pem, std::string& error);

struct trailer_options {
  uint32_t key_number = 1;
  std::u16string file_name;  // at most 63 characters are kept
  uint32_t signing_time = 0;
};

// Puts a trailer block before the certificate table (or at the end of a file without one,
// padded with zeros past every byte the loader maps and to 8 bytes first), or refills one
// that is there already. A table must end the file. The key must be 4096 bits.
bool sign_trailer(bytes& file, EVP_PKEY* key, const trailer_options& options, std::string& error);

struct entry_record {
  uint16_t type = 0;
  bytes payload;
};

// A text record (types 4 to 7): the text in UTF-16 with its terminating zero.
entry_record text_record(uint16_t type, const std::u16string& text);
// A time record (type 8 signing time, type 9 end of validity): one FILETIME.
entry_record time_record(uint16_t type, uint64_t filetime);

struct entry_options {
  uint16_t scheme = 1;
  std::vector<entry_record> records;
  bytes raw_records;  // appended to the record area as it stands (tests write broken ones)
};

// Replaces any entries of the maker's type in the certificate table with one new entry at
// the table's end (creating the table at the end of the file, padded as for a trailer block,
// when there is none). The table must end the file.
bool sign_entry(bytes& file, EVP_PKEY* key, const entry_options& options, std::string& error);

// Fills the 128-byte RT_RCDATA resource the file carries for its resource signature. The key
// must be 1024 bits.
bool sign_resource(bytes& file, EVP_PKEY* key, std::string& error);

}  // namespace setlet_sign
