// libFuzzer target: arbitrary bytes as a PE file, read by the PE reader (headers, certificate
// table and its placement, resource tree, version resource) and judged by the built-in
// verifier of the maker's signatures from memory, and by the Authenticode publisher check,
// which reads a file: the input is written to a scratch file for it.
//
// With SETLET_SIGNATURE_SEEDS naming a folder, the fuzzer first writes seed images there: a
// trailer block, a certificate entry of the maker's type with records, a resource signature
// and a version resource, in PE32 and PE32+ (their signatures are not valid; the shapes are
// what matters).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "modules/maker_signature.h"
#include "modules/signatures.h"
#include "platform/pe_image.h"
#include "tests/support/pe_builder.h"

namespace {

using setlet_test::pe_builder;
using setlet_test::pe_bytes;

pe_bytes seed_image(bool pe32_plus, int variant) {
  pe_builder b;
  b.pe32_plus = pe32_plus;
  b.sections.push_back({".text", pe_bytes(0x40, 0xC3), 0x60000020});
  b.resources.push_back({platform::resource_key::of_id(platform::kResourceVersion),
                         platform::resource_key::of_id(1), 0x0409,
                         setlet_test::version_resource({})});
  if (variant == 2)
    b.resources.push_back({platform::resource_key::of_id(platform::kResourceRcData),
                           platform::resource_key::of_id(os::kSignatureResourceId), 0,
                           pe_bytes(os::kResourceSignatureSize, 0x5A)});
  if (variant == 1) {
    pe_bytes body(4 + 256, 0x33);
    setlet_test::put16(body, 0, 2);                        // scheme
    setlet_test::put16(body, 2, 4 + 256);                  // signature field
    const uint8_t records[] = {4, 0, 8,  0, 'T', 0, 0, 0,  // text record
                               9, 0, 12, 0, 0,   0, 0, 0, 0, 0x80, 0xD5, 0x01};
    body.insert(body.end(), std::begin(records), std::end(records));
    b.certificates.push_back({0x0100, os::kMakerCertificateType, body});
  }
  pe_bytes image = b.build();
  if (variant == 0) {
    pe_bytes block(os::kTrailerSize, 0x77);
    std::memcpy(block.data(), os::kTrailerHead, 4);
    std::memcpy(&block[os::kTrailerTailOffset], os::kTrailerTail, 4);
    setlet_test::put32(block, os::kTrailerKeyNumberOffset, os::kTrailerKeyNumber);
    image.insert(image.end(), block.begin(), block.end());
  }
  return image;
}

void write_seeds(const char* folder) {
  for (int pe32_plus = 0; pe32_plus < 2; ++pe32_plus)
    for (int variant = 0; variant < 3; ++variant) {
      const pe_bytes image = seed_image(pe32_plus, variant);
      std::ofstream(
          std::string(folder) + "/seed-" + std::to_string(pe32_plus) + std::to_string(variant),
          std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()),
                 static_cast<std::streamsize>(image.size()));
    }
}

// The scratch file the publisher check reads each input from.
std::u16string& scratch_file() {
  static std::u16string path;
  return path;
}

void remove_scratch() {
  const std::u16string& path = scratch_file();
  std::remove(std::string(path.begin(), path.end()).c_str());
}

void write_scratch(const uint8_t* data, size_t size) {
  const std::u16string& path = scratch_file();
  std::ofstream(std::string(path.begin(), path.end()), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The built-in keys and publisher list, whatever the environment says.
  unsetenv("SETLET_SIGNING_KEYS");
  unsetenv("SETLET_PUBLISHERS");
  if (const char* folder = getenv("SETLET_SIGNATURE_SEEDS")) write_seeds(folder);
  const char* temp = getenv("TMPDIR");
  const std::string path = std::string(temp && *temp ? temp : "/tmp") + "/signature-fuzzer-" +
                           std::to_string(getpid()) + ".exe";
  scratch_file().assign(path.begin(), path.end());
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::memory_pe_source source({data, size});
  platform::pe_image image;
  if (image.open(source)) {
    bool complete = false;
    image.certificates(&complete);
    image.certificate_table_ends_file();
    for (const platform::resource_entry& entry : image.all_resources(64)) {
      std::vector<uint8_t> bytes;
      image.read_resource(entry, bytes, 1 << 16);
    }
    platform::read_version_info(image);
  }
  const os::file_verdict verdict = os::verify_file(source);
  if (verdict.level < os::kNoSignature || verdict.level > os::kSignatureValid) __builtin_trap();
  write_scratch(data, size);
  os::publisher_signed(scratch_file());
  return 0;
}
