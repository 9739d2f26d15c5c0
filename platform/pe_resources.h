// Writing resources into Windows executables. On Windows the system's resource update
// functions do it; on the emulated machine rebuild_resource_section below rebuilds the
// resource section so that the file stays a valid image Windows loads. Either way the file
// is written beside the original and renamed over it, so a failure never leaves a damaged
// program behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pe_image.h"

namespace platform {

// One resource to add, or to replace where one of the same type, name and language exists.
struct resource_update {
  resource_key type;
  resource_key name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

// Writes every update into the executable at `path` (Windows-form or host path) at once;
// false, with the file unchanged, when any of them cannot be written.
bool update_resources(const std::string& path, const std::vector<resource_update>& updates);

// The resource directory (types, names, languages, strings, data entries and data) of a set
// of resources, laid out for a section mapped at `section_rva`.
std::vector<uint8_t> build_resource_directory(const std::vector<resource_update>& resources,
                                              uint32_t section_rva);

// A copy of a PE image holding its resources with the updates applied: the resource section
// is rebuilt where it is the image's last section, otherwise a new one is added after the
// last. Bytes after the sections (but for a certificate table, which no longer matches) are
// kept after the new section; the checksum is computed anew. Nothing when the image cannot
// be read or has no room for another section header.
std::optional<std::vector<uint8_t>> rebuild_resource_section(
    const std::vector<uint8_t>& image, const std::vector<resource_update>& updates);

// The checksum of a PE image as the loader's check computes it.
uint32_t pe_checksum(const std::vector<uint8_t>& image, uint64_t checksum_offset);

}  // namespace platform
