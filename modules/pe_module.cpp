/*
 * Serves the script methods of CObjPE over the resources of Windows executables. Invoke maps each
 * id from kMethods to a helper that opens files through loaded_image, reads resources with
 * resource_bytes, and returns bytes as a stream or a 1/0 flag. Icons pass between two layouts:
 * icon_file_image rebuilds an icon file image from a group directory and its icon resources, and
 * icon_group_updates splits such an image into a group resource plus icon resources numbered from
 * the target's first free id. Writes go through platform::update_resources only after every
 * loaded_image has left scope. Failures show as an empty stream from export and as 0 from the
 * other methods.
 */
#include "modules/pe_module.h"

#include <algorithm>
#include <memory>
#include <string>

#include "modules/arguments.h"
#include "platform/codepage.h"
#include "values/nocase_string.h"
#include "values/varstream.h"

namespace os {
namespace {

using platform::resource_key;

// Ids start at 1; Invoke passes any other id to CObjRegsister.
enum pe_method : int32_t {
  kExportResource = 1,
  kModifyResource = 2,
  kClonePeIcon = 3,
  kGetGroupIconId = 4,
};

constexpr method_name kMethods[] = {
    {"export_resource", kExportResource},
    {"modify_resource", kModifyResource},
    {"clone_pe_icon", kClonePeIcon},
    {"get_group_icon_id", kGetGroupIconId},
};

// The resource language used when the optional language argument is absent.
constexpr uint16_t kDefaultLanguage = 2052;
// The icon file and the group directory share the 6-byte header, whose count sits at offset 4. The
// entries share their first 12 bytes, with the size at offset 8. A file entry then holds a 4-byte
// offset, and a group entry a 2-byte icon id.
constexpr size_t kIconHeader = 6;
constexpr size_t kIconFileEntry = 16;
constexpr size_t kGroupEntry = 14;
// LoadString's buffer: 1024 bytes with the terminator.
constexpr size_t kMaxStringBytes = 1023;
// String id n sits at index n % 16 of block n / 16 + 1; for example, id 35 is index 3 of block 3.
constexpr size_t kStringsPerBlock = 16;
// The largest icon file image built (the largest resource the reader reads).
constexpr uint64_t kMaxIconFile = 64 << 20;

// An executable opened for reading resources.
struct loaded_image {
  platform::file_pe_source source;
  platform::pe_image image;
  // The && skips image.open when the source fails. Since source is declared first, it is destroyed
  // after the image that was opened over it.
  bool open(const std::string& path) { return source.open(path) && image.open(source); }
};

// Keeps the low 16 bits of the 64-bit value, so 65537 becomes 1 and -1 becomes 65535.
uint16_t low16(const value_ref& v) {
  return static_cast<uint16_t>(v->to_i8());
}

// Export reads the language from position 3, while modify and clone read it from position 4.
uint16_t language_argument(value_ref* args, int argc, int index) {
  return argc > index ? low16(args[index]) : kDefaultLanguage;
}

// A resource name or type: a text names it ("#123" is the id 123), anything else is an id.
resource_key key_argument(const value_ref& v) {
  if (!v->is_string()) return resource_key::of_id(low16(v));
  const std::string text = v->to_text();
  // Only '#' followed by at least one digit is an id, so "#" alone or "#12a" stay names. substr
  // keeps at most six digits and the cast wraps: "#70000" gives 4464, and "#1234567" reads 123456
  // and gives 57920.
  if (text.size() > 1 && text[0] == '#' &&
      text.find_first_not_of("0123456789", 1) == std::string::npos)
    return resource_key::of_id(static_cast<uint16_t>(std::stoul(text.substr(1, 6))));
  std::u16string wide;
  // Any other text is converted from the ANSI code page to UTF-16 and used as a name.
  platform::narrow_to_wide(text, platform::ansi_code_page(), wide);
  return resource_key::of_name(wide);
}

void store_stream(value_ref& result, const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<varstream>();
  const uint32_t count = static_cast<uint32_t>(bytes.size());
  // A short append yields an empty stream instead of a truncated one. release hands the pointer to
  // set_stream, so the unique_ptr no longer deletes it.
  if (count && stream->append(bytes.data(), count) < count) stream = std::make_unique<varstream>();
  result = new_value();
  result->set_stream(stream.release());
}

std::optional<std::vector<uint8_t>> resource_bytes(const platform::pe_image& image,
                                                   const resource_key& type,
                                                   const resource_key& name,
                                                   std::optional<uint16_t> language = {}) {
  const std::optional<platform::resource_entry> entry = image.find_resource(type, name, language);
  std::vector<uint8_t> bytes;
  // Returns nothing when the entry is missing or cannot be read. An unset language is passed on
  // for find_resource to resolve.
  if (!entry || !image.read_resource(*entry, bytes)) return std::nullopt;
  return bytes;
}

// Writes in little-endian order, so bytes `at` through `at` + 1 must lie inside b.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The smallest icon id above every icon id the image uses.
uint16_t first_free_icon_id(const platform::pe_image& image) {
  // Only numeric names count, and an image without icons gives 1. The cap means an icon 0xFFFF
  // yields 0xFFFF again, which the range check in icon_group_updates then refuses.
  uint32_t highest = 0;
  for (const resource_key& name :
       image.resource_names(resource_key::of_id(platform::kResourceIcon)))
    if (name.is_id) highest = std::max<uint32_t>(highest, name.id);
  return static_cast<uint16_t>(std::min<uint32_t>(highest + 1, 0xFFFF));
}

std::optional<resource_key> group_argument(const platform::pe_image& image, const value_ref& v) {
  const resource_key key = key_argument(v);
  // Id 0 (the number 0 or 65536, or the text "#0") selects chosen_group_icon. Any other key is
  // used as given, without checking that it exists.
  if (key.is_id && key.id == 0) return chosen_group_icon(image);
  return key;
}

void export_resource(value_ref* args, int argc, value_ref& result) {
  std::vector<uint8_t> bytes;
  loaded_image file;
  // The type must be a number. A text type, or a file that does not open, leaves the bytes empty.
  if (argc >= 3 && !args[2]->is_string() && file.open(args[0]->to_text())) {
    const uint16_t language = language_argument(args, argc, 3);
    const uint16_t type = low16(args[2]);
    // The icon type exports the whole group named by args[1] as an icon file image and ignores the
    // language.
    if (type == platform::kResourceIcon) {
      if (const std::optional<resource_key> group = group_argument(file.image, args[1]))
        bytes = icon_file_image(file.image, *group).value_or(std::vector<uint8_t>{});
    } else if (type == platform::kResourceString) {
      const std::string text =
          load_string(file.image, static_cast<uint16_t>(args[1]->to_i8())).value_or("");
      bytes.assign(text.begin(), text.end());
    } else if (type != 1) {
      bytes = resource_bytes(file.image, resource_key::of_id(type), key_argument(args[1]), language)
                  .value_or(std::vector<uint8_t>{});
    }
  }
  store_stream(result, bytes);
}

bool modify_resource(value_ref* args, int argc) {
  // The arguments are a stream of bytes, the target path, the name, the type and an optional
  // language.
  if (argc < 4) return false;
  const varstream* stream = args[0]->stream_ptr();
  if (!stream) return false;
  const std::string path = args[1]->to_text();
  const uint16_t language = language_argument(args, argc, 4);
  const std::span<const uint8_t> bytes(stream->data(), stream->length());
  const bool icon = !args[3]->is_string() && low16(args[3]) == platform::kResourceIcon;
  if (icon) {
    // The file is closed again before it is replaced.
    std::optional<std::vector<platform::resource_update>> updates;
    if (loaded_image target; target.open(path))
      updates = icon_group_updates(bytes, target.image, low16(args[2]), language);
    // When the target cannot be opened or the bytes are not an icon file image, updates stays
    // empty and nothing is written.
    return updates && platform::update_resources(path, *updates);
  }
  // Here both name and type may be text or ids, through key_argument.
  platform::resource_update update{key_argument(args[3]), key_argument(args[2]), language,
                                   std::vector<uint8_t>(bytes.begin(), bytes.end())};
  return platform::update_resources(path, {update});
}

// The icon group of the source, as the updates that write it into the target.
std::optional<std::vector<platform::resource_update>> cloned_icon_updates(value_ref* args,
                                                                          int argc) {
  // The arguments are the source path, the group (0 picks one), the target path, the group id to
  // write and an optional language. The target is opened only to learn its free icon ids.
  loaded_image source, target;
  if (!source.open(args[0]->to_text()) || !target.open(args[2]->to_text())) return std::nullopt;
  const std::optional<resource_key> group = group_argument(source.image, args[1]);
  if (!group) return std::nullopt;
  const std::optional<std::vector<uint8_t>> image = icon_file_image(source.image, *group);
  if (!image) return std::nullopt;
  return icon_group_updates(*image, target.image, low16(args[3]), language_argument(args, argc, 4));
}

bool clone_pe_icon(value_ref* args, int argc) {
  if (argc < 4) return false;
  // Both files are closed again before the target is replaced.
  const std::optional<std::vector<platform::resource_update>> updates =
      cloned_icon_updates(args, argc);
  return updates && platform::update_resources(args[2]->to_text(), *updates);
}

}  // namespace

std::optional<resource_key> chosen_group_icon(const platform::pe_image& image) {
  const std::vector<resource_key> names =
      image.resource_names(resource_key::of_id(platform::kResourceGroupIcon));
  std::optional<resource_key> chosen;
  // For example, groups named 5, "APP" and 2 yield 2. When every group has a text name, the first
  // one listed is chosen.
  for (const resource_key& name : names)
    if (name.is_id && (!chosen || name.id < chosen->id)) chosen = name;
  if (!chosen && !names.empty()) chosen = names.front();
  return chosen;
}

std::optional<std::vector<uint8_t>> icon_file_image(const platform::pe_image& image,
                                                    const resource_key& group) {
  const std::optional<std::vector<uint8_t>> directory =
      resource_bytes(image, resource_key::of_id(platform::kResourceGroupIcon), group);
  if (!directory || directory->size() < kIconHeader) return std::nullopt;
  const std::vector<uint8_t>& g = *directory;
  // The header's count is clipped to the entries the directory really holds: a claim of 10 in a
  // 48-byte directory gives (48 - 6) / 14 = 3.
  const size_t count =
      std::min<size_t>(platform::u16_at(&g[4]), (g.size() - kIconHeader) / kGroupEntry);
  // The sizes are the file's claims: an image they would make too large is not built.
  uint64_t total = kIconHeader + kIconFileEntry * count;
  for (size_t i = 0; i < count; ++i)
    total += platform::u32_at(&g[kIconHeader + kGroupEntry * i + 8]);
  if (total > kMaxIconFile) return std::nullopt;
  std::vector<uint8_t> out(kIconHeader + kIconFileEntry * count, 0);
  // The first four header bytes are copied, and the count is rewritten with the clipped value.
  std::copy(g.begin(), g.begin() + 4, out.begin());
  put16(out, 4, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = &g[kIconHeader + kGroupEntry * i];
    const size_t at = kIconHeader + kIconFileEntry * i;
    const uint32_t size = platform::u32_at(entry + 8);
    std::copy(entry, entry + 12, out.begin() + static_cast<long>(at));
    // Entry i's offset is out.size() just before its icon is appended. With two entries, the first
    // offset is 6 + 32 = 38 and the second is 38 plus the first icon's size.
    put32(out, at + 12, static_cast<uint32_t>(out.size()));
    const std::optional<std::vector<uint8_t>> icon =
        resource_bytes(image, resource_key::of_id(platform::kResourceIcon),
                       resource_key::of_id(platform::u16_at(entry + 12)));
    // An icon that is missing, or whose size disagrees with its entry, becomes `size` zero bytes,
    // so every offset written above still points at its own image.
    if (icon && icon->size() == size)
      out.insert(out.end(), icon->begin(), icon->end());
    else
      out.resize(out.size() + size, 0);
  }
  return out;
}

std::optional<std::string> load_string(const platform::pe_image& image, uint32_t id) {
  const std::optional<std::vector<uint8_t>> block =
      resource_bytes(image, resource_key::of_id(platform::kResourceString),
                     resource_key::of_id(static_cast<uint16_t>(id / kStringsPerBlock + 1)));
  if (!block) return std::nullopt;
  size_t at = 0;
  // Each entry is a 16-bit length followed by that many UTF-16 units. Earlier entries are skipped
  // by their lengths, and any length that runs past the block ends the search with nothing.
  for (size_t index = 0; index < kStringsPerBlock; ++index) {
    if (at + 2 > block->size()) return std::nullopt;
    const size_t length = platform::u16_at(&(*block)[at]);
    if (at + 2 + 2 * length > block->size()) return std::nullopt;
    // A zero length at the wanted index yields an empty text rather than nothing.
    if (index == id % kStringsPerBlock) {
      std::u16string wide(length, u'\0');
      for (size_t i = 0; i < length; ++i)
        wide[i] = static_cast<char16_t>(platform::u16_at(&(*block)[at + 2 + 2 * i]));
      std::string text;
      platform::wide_to_narrow(wide, platform::ansi_code_page(), text);
      if (text.size() > kMaxStringBytes) text.resize(kMaxStringBytes);
      return text;
    }
    at += 2 + 2 * length;
  }
  return std::nullopt;
}

std::optional<std::vector<platform::resource_update>> icon_group_updates(
    std::span<const uint8_t> icon_file, const platform::pe_image& target, uint16_t group,
    uint16_t language) {
  if (icon_file.size() < kIconHeader) return std::nullopt;
  const size_t count = platform::u16_at(&icon_file[4]);
  const size_t directory_end = kIconHeader + kIconFileEntry * count;
  // A count of 0, or a directory running past the bytes, means the input is not an icon file
  // image.
  if (count == 0 || directory_end > icon_file.size()) return std::nullopt;
  const uint16_t first_id = first_free_icon_id(target);
  // The new ids run from first_id to first_id + count - 1, which must not exceed 0xFFFE. From
  // first_id 0xFFF0, 15 icons fit and 16 are refused.
  if (uint32_t{first_id} + count > 0xFFFF) return std::nullopt;
  std::vector<uint8_t> directory(kIconHeader + kGroupEntry * count, 0);
  std::copy(icon_file.begin(), icon_file.begin() + kIconHeader, directory.begin());
  // Slot 0 is kept for the group resource, which is filled in after the loop, so the group comes
  // first among the updates.
  std::vector<platform::resource_update> updates(1);
  // Images are taken back to back from the end of the directory in entry order; the offsets stored
  // in the file's entries are never read.
  size_t image_at = directory_end;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = &icon_file[kIconHeader + kIconFileEntry * i];
    const uint32_t size = platform::u32_at(entry + 8);
    // Writing the check as a subtraction keeps a huge claimed size from overflowing, and image_at
    // never passes the file's size.
    if (size > icon_file.size() - image_at) return std::nullopt;
    const uint16_t id = static_cast<uint16_t>(first_id + i);
    const size_t at = kIconHeader + kGroupEntry * i;
    std::copy(entry, entry + 12, directory.begin() + static_cast<long>(at));
    // The 12 shared bytes are kept, and the file offset is replaced by the new icon id.
    put16(directory, at + 12, id);
    updates.push_back(
        {resource_key::of_id(platform::kResourceIcon), resource_key::of_id(id), language,
         std::vector<uint8_t>(icon_file.begin() + static_cast<long>(image_at),
                              icon_file.begin() + static_cast<long>(image_at + size))});
    image_at += size;
  }
  updates[0] = {resource_key::of_id(platform::kResourceGroupIcon), resource_key::of_id(group),
                language, std::move(directory)};
  return updates;
}

int32_t CObjPE::GetMethodId(const char* name) {
  return find_method_id(kMethods, name);
}

int CObjPE::Invoke(int32_t id, value_ref* args, int argc, value_ref& result) {
  // Each known method returns 1 whatever its outcome; failure shows only in result.
  switch (id) {
    case kExportResource:
      export_resource(args, argc, result);
      return 1;
    case kModifyResource:
      result = i8_value(modify_resource(args, argc) ? 1 : 0);
      return 1;
    case kClonePeIcon:
      result = i8_value(clone_pe_icon(args, argc) ? 1 : 0);
      return 1;
    case kGetGroupIconId: {
      loaded_image file;
      std::optional<resource_key> group;
      if (argc >= 1 && file.open(args[0]->to_text())) group = chosen_group_icon(file.image);
      // The result is 0 when the file does not open, has no group icon, or its chosen group has a
      // text name.
      result = ui8_value(group && group->is_id ? group->id : 0);
      return 1;
    }
    default:
      return CObjRegsister::Invoke(id, args, argc, result);
  }
}

}  // namespace os
