// js.pe: resources of Windows executables: exporting a resource as bytes (icons as an icon
// file image, strings of a string table), writing a resource, copying an icon group from one
// executable into another, and naming a group icon.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/pe_image.h"
#include "platform/pe_resources.h"
#include "values/host_module.h"

namespace os {

class CObjPE : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override;
  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override;
};

// The group icon a file names when none is asked for: the smallest id among the groups named
// by ids, else the first group named by a text; nothing without group icons.
std::optional<platform::resource_key> chosen_group_icon(const platform::pe_image& image);

// The icon file image (.ico layout) of a group icon: a 6-byte header, 16-byte directory entries
// and the icons' bytes. An icon whose size differs from the group's entry stays zero bytes.
std::optional<std::vector<uint8_t>> icon_file_image(const platform::pe_image& image,
                                                    const platform::resource_key& group);

// The text of a string-table string in the ANSI code page (at most 1023 bytes).
std::optional<std::string> load_string(const platform::pe_image& image, uint32_t id);

// The resources that write an icon file image as group `group` of `target`: the group (type
// 14) and its icons (type 3) under ids no other icon of the target uses. Nothing when the
// bytes are no icon file image.
std::optional<std::vector<platform::resource_update>> icon_group_updates(
    std::span<const uint8_t> icon_file, const platform::pe_image& target, uint16_t group,
    uint16_t language);

}  // namespace os
