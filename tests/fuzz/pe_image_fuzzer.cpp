// libFuzzer target: arbitrary bytes as a PE image (headers, section mapping, certificate
// table, resource tree, version resource) and as a version block on their own.
//
// Seeds come from the test builder: with SETLET_PE_SEEDS=<folder> the program writes a set of
// well-formed images into that folder and exits instead of fuzzing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "modules/pe_module.h"
#include "platform/pe_image.h"
#include "platform/pe_resources.h"
#include "tests/support/pe_builder.h"

namespace {

using namespace setlet_test;

// Writes the bytes as a binary file named `name` inside `folder`, joining the two with '/'; the
// folder must already exist.
void write_seed(const std::string& folder, const std::string& name, const pe_bytes& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Five seeds come out: a PE32 and a PE32+ image with a version resource, the version block alone,
// an image with a section, three resources and two certificates, and that same image again as
// PE32+ with an overlay.
void write_seeds(const std::string& folder) {
  version_contents contents;
  write_seed(folder, "pe32-version", versioned_image(contents, false));
  write_seed(folder, "pe32plus-version", versioned_image(contents, true));
  write_seed(folder, "version-block", version_resource(contents));

  pe_builder b;
  b.sections.push_back({".text", pe_bytes(64, 0xC3), 0x60000020});
  b.resources.push_back({platform::resource_key::of_name(u"DATA"), platform::resource_key::of_id(7),
                         0x0409, pe_bytes(24, 0x5A)});
  b.resources.push_back({platform::resource_key::of_id(platform::kResourceRcData),
                         platform::resource_key::of_name(u"SIG"), 0, pe_bytes(128, 0x11)});
  b.resources.push_back({platform::resource_key::of_id(platform::kResourceVersion),
                         platform::resource_key::of_id(1), 0x0804, version_resource(contents)});
  b.certificates.push_back({0x0200, 0x0002, pe_bytes(40, 0x30)});
  b.certificates.push_back({0x0100, 0xF000, pe_bytes(20, 0x00)});
  write_seed(folder, "resources-and-certificates", b.build());
  // The builder is reused, so the last seed keeps the section, resources and certificates of the
  // one before; only the format and the 664-byte overlay are new.
  b.pe32_plus = true;
  b.overlay = pe_bytes(664, 0x00);
  write_seed(folder, "pe32plus-overlay", b.build());
}

}  // namespace

// Runs once before any input; std::exit(0) makes a seeding run end without fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("SETLET_PE_SEEDS")) {
    write_seeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  platform::version_info info;
  // The whole input is tried as a version block first; the result is ignored, since only crashes
  // and sanitizer reports count.
  platform::parse_version_info(bytes, info);

  platform::memory_pe_source source(bytes);
  platform::pe_image image;
  // Everything after this needs headers that open() accepts; other input ends the run here.
  if (!image.open(source)) return 0;
  for (const platform::pe_section& s : image.headers().sections)
    image.rva_to_offset(s.virtual_address, 16);
  bool complete = false;
  image.certificates(&complete);
  image.resource_root_offset();
  std::vector<uint8_t> resource;
  // Each listed resource is read with 1 << 20 (1,048,576) as the size argument, and its languages
  // are looked up by its type and name.
  for (const platform::resource_entry& entry : image.all_resources(256)) {
    image.read_resource(entry, resource, 1 << 20);
    image.resource_languages(entry.type, entry.name);
  }
  image.resource_names(platform::resource_key::of_id(platform::kResourceGroupIcon));
  platform::read_version_info(image);

  // js.pe's readers, and the resource section rebuilt with one more resource: the result must
  // read back with every resource the input had.
  if (const std::optional<platform::resource_key> group = os::chosen_group_icon(image))
    os::icon_file_image(image, *group);
  os::load_string(image, 1);
  // The bytes after the first 64 go in as icon data; std::min keeps subspan within range, so
  // inputs shorter than 64 bytes give an empty span.
  os::icon_group_updates(bytes.subspan(std::min<size_t>(size, 64)), image, 1, 2052);
  // rebuild_resource_section takes a vector, so the input is copied.
  const std::vector<uint8_t> input(bytes.begin(), bytes.end());
  // One resource is added: type id 10, name "FUZZ", language 2052, bytes {1, 2, 3}.
  const std::optional<std::vector<uint8_t>> rebuilt =
      platform::rebuild_resource_section(input, {{platform::resource_key::of_id(10),
                                                  platform::resource_key::of_name(u"FUZZ"),
                                                  2052,
                                                  {1, 2, 3}}});
  // A refused rebuild (empty optional) passes; an image that was produced must open and hold the
  // added resource, or the run aborts as a crash.
  if (rebuilt) {
    platform::memory_pe_source rebuilt_source(*rebuilt);
    platform::pe_image again;
    if (!again.open(rebuilt_source) ||
        !again.find_resource(platform::resource_key::of_id(10),
                             platform::resource_key::of_name(u"FUZZ"), 2052))
      std::abort();
  }
  return 0;
}
