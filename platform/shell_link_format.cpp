// The shell-link binary format: a 76-byte header, then the parts its flags announce in a
// fixed order (item-ID list, link information, strings, extra data blocks).
#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "platform/shell_link.h"

namespace platform::shell_link_format {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Link flags.
constexpr uint32_t kHasIdList = 0x1;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasRelativePath = 0x8;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;

// Link information flags and header sizes.
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kNetworkRelativeLinkAndSuffix = 0x2;
constexpr uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr uint32_t kLinkInfoHeaderSizeUnicode = 0x24;

// Extra data blocks.
constexpr uint32_t kEnvironmentBlock = 0xA0000001;
constexpr uint32_t kIconEnvironmentBlock = 0xA0000007;
constexpr uint32_t kEnvironmentBlockSize = 0x314;
constexpr size_t kMaxExtraBlocks = 64;
constexpr size_t kMaxIdItems = 64;

// Item-ID list entries and the file entry's extension block.
constexpr uint8_t kRootItem = 0x1F;
constexpr uint32_t kFileEntryExtension = 0xBEEF0004;

// Bounds-checked reading of a byte range.
class reader {
 public:
  reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t size() const { return size_; }
  bool has(size_t at, size_t count) const { return at <= size_ && count <= size_ - at; }
  uint16_t u16(size_t at) const {
    return has(at, 2) ? static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8)) : 0;
  }
  uint32_t u32(size_t at) const {
    return has(at, 4) ? static_cast<uint32_t>(u16(at)) | (static_cast<uint32_t>(u16(at + 2)) << 16)
                      : 0;
  }
  const uint8_t* at(size_t offset) const { return data_ + offset; }
  reader sub(size_t at, size_t count) const {
    return has(at, count) ? reader(data_ + at, count) : reader(data_, 0);
  }
  // A NUL-terminated narrow text at `at`, up to the range's end.
  std::string narrow(size_t at) const {
    if (at >= size_) return {};
    const char* begin = reinterpret_cast<const char*>(data_ + at);
    return std::string(begin, strnlen(begin, size_ - at));
  }
  // A NUL-terminated UTF-16 text at `at`, up to the range's end.
  std::u16string wide(size_t at) const {
    std::u16string out;
    for (size_t p = at; has(p, 2); p += 2) {
      const char16_t c = u16(p);
      if (c == 0) break;
      out += c;
    }
    return out;
  }
  std::u16string wide(size_t at, size_t count) const {
    std::u16string out;
    for (size_t i = 0; i < count && has(at + 2 * i, 2); ++i) out += u16(at + 2 * i);
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

std::u16string from_ansi(const std::string& text) {
  std::u16string wide;
  narrow_to_wide(text, ansi_code_page(), wide);
  return wide;
}

std::u16string join_path(std::u16string base, const std::u16string& suffix) {
  if (suffix.empty()) return base;
  if (!base.empty() && base.back() != u'\\') base += u'\\';
  return base + suffix;
}

// The link information structure: a volume and local base path, and/or a network share,
// with a common path suffix.
bool parse_link_info(const reader& info, parsed_link& out) {
  const uint32_t header_size = info.u32(4);
  const uint32_t flags = info.u32(8);
  if (header_size < kLinkInfoHeaderSize || header_size > info.size()) return false;
  const bool unicode = header_size >= kLinkInfoHeaderSizeUnicode;
  const std::u16string suffix =
      unicode && info.u32(0x20) ? info.wide(info.u32(0x20)) : from_ansi(info.narrow(info.u32(24)));
  if (flags & kVolumeIdAndLocalBasePath) {
    const std::u16string base = unicode && info.u32(0x1C) ? info.wide(info.u32(0x1C))
                                                          : from_ansi(info.narrow(info.u32(16)));
    out.local_path = join_path(base, suffix);
  }
  if (flags & kNetworkRelativeLinkAndSuffix) {
    const uint32_t at = info.u32(20);
    const reader link = info.sub(at, info.u32(at));
    const uint32_t net_name_offset = link.u32(8);
    std::u16string share = from_ansi(link.narrow(net_name_offset));
    if (net_name_offset > 0x14 && link.u32(20)) share = link.wide(link.u32(20));
    if (!share.empty()) out.network_path = join_path(share, suffix);
  }
  return true;
}

// The long name of a file entry item, from its extension block; empty when it has none.
std::u16string long_name_of(const reader& item, size_t extension_at) {
  const reader block = item.sub(extension_at, item.u16(extension_at));
  if (block.size() < 8 || block.u32(4) != kFileEntryExtension) return {};
  const uint16_t version = block.u16(2);
  if (version < 3) return {};
  size_t at = 18;
  if (version >= 7) at += 18;
  at += 2;  // the long string's size
  if (version >= 9) at += 4;
  if (version >= 8) at += 4;
  return block.wide(at);
}

// A file entry item: class type, size, time, attributes, then the primary name (narrow, or
// UTF-16 when the class type says so) and extension blocks.
std::u16string file_entry_name(const reader& item) {
  const bool wide_name = item.has(2, 1) && (*item.at(2) & 0x04);
  constexpr size_t kNameAt = 14;
  std::u16string name;
  size_t end = kNameAt;
  if (wide_name) {
    name = item.wide(kNameAt);
    end += 2 * (name.size() + 1);
  } else {
    const std::string narrow = item.narrow(kNameAt);
    name = from_ansi(narrow);
    end += narrow.size() + 1;
  }
  end += end & 1;
  const std::u16string long_name = long_name_of(item, end);
  return long_name.empty() ? name : long_name;
}

// The path an item-ID list names: the computer, a drive, then folders and a file. Lists of
// any other shape give nothing.
std::u16string id_list_path(const reader& list) {
  std::u16string path;
  size_t at = 0;
  for (size_t n = 0; n < kMaxIdItems && list.has(at, 2); ++n) {
    const uint16_t size = list.u16(at);
    if (size == 0) return path;
    if (size < 3 || !list.has(at, size)) return {};
    const reader item = list.sub(at, size);
    const uint8_t type = *item.at(2);
    if (type == kRootItem && n == 0) {
      // the computer (or another root folder): a path starts below it
    } else if ((type & 0x70) == 0x20 && path.empty()) {
      path = from_ansi(item.narrow(3));
    } else if ((type & 0x70) == 0x30 && !path.empty()) {
      path = join_path(path, file_entry_name(item));
    } else {
      return {};
    }
    at += size;
  }
  return {};
}

// The string data: a count of characters, then the characters.
bool read_string(const reader& file, size_t& at, bool unicode, std::u16string& out) {
  const size_t count = file.u16(at);
  const size_t bytes = unicode ? 2 * count : count;
  if (!file.has(at, 2 + bytes)) return false;
  if (unicode)
    out = file.wide(at + 2, count);
  else
    out = from_ansi(std::string(reinterpret_cast<const char*>(file.at(at + 2)), count));
  // Some writers count a terminating zero in; the text ends there.
  if (const size_t zero = out.find(u'\0'); zero != std::u16string::npos) out.resize(zero);
  at += 2 + bytes;
  return true;
}

// The environment-variable blocks: the target in ANSI (260 bytes), then in UTF-16.
std::u16string environment_text(const reader& block) {
  std::u16string wide = block.sub(268, 520).wide(0);
  return wide.empty() ? from_ansi(block.sub(8, 260).narrow(0)) : wide;
}

void read_extra_data(const reader& file, size_t at, parsed_link& out) {
  for (size_t n = 0; n < kMaxExtraBlocks && file.has(at, 4); ++n) {
    const uint32_t size = file.u32(at);
    if (size < 8 || !file.has(at, size)) return;
    const reader block = file.sub(at, size);
    const uint32_t signature = block.u32(4);
    if (size >= kEnvironmentBlockSize && signature == kEnvironmentBlock)
      out.env_target = environment_text(block);
    else if (size >= kEnvironmentBlockSize && signature == kIconEnvironmentBlock)
      out.env_icon = environment_text(block);
    at += size;
  }
}

// Lexical resolution of "." and ".." below the path's first name (a drive or a share).
std::u16string normalized(const std::u16string& path) {
  std::vector<std::u16string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string::npos) end = path.size();
    std::u16string name = path.substr(start, end - start);
    if (name == u"..") {
      if (names.size() > 1) names.pop_back();
    } else if (name != u"." && !(name.empty() && !names.empty())) {
      names.push_back(std::move(name));
    }
    start = end + 1;
  }
  std::u16string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? u"\\" : u"") + names[i];
  return out;
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}

void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_string(std::vector<uint8_t>& b, const std::u16string& text) {
  const size_t count = std::min<size_t>(text.size(), 0xFFFF);
  put16(b, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) put16(b, text[i]);
}

std::vector<uint8_t> link_info(const std::u16string& target) {
  std::string ansi;
  wide_to_narrow(target, ansi_code_page(), ansi);
  std::vector<uint8_t> b(kLinkInfoHeaderSizeUnicode, 0);
  set32(b, 4, kLinkInfoHeaderSizeUnicode);
  set32(b, 8, kVolumeIdAndLocalBasePath);
  // The volume: its size, drive type (unknown), serial number, label offset, empty label.
  set32(b, 12, static_cast<uint32_t>(b.size()));
  put32(b, 0x11);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0x10);
  b.push_back(0);
  set32(b, 16, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), ansi.begin(), ansi.end());
  b.push_back(0);
  set32(b, 24, static_cast<uint32_t>(b.size()));  // the common path suffix: empty
  b.push_back(0);
  if (b.size() & 1) b.push_back(0);
  set32(b, 0x1C, static_cast<uint32_t>(b.size()));
  for (char16_t c : target) put16(b, c);
  put16(b, 0);
  set32(b, 0x20, static_cast<uint32_t>(b.size()));
  put16(b, 0);
  set32(b, 0, static_cast<uint32_t>(b.size()));
  return b;
}

}  // namespace

std::optional<parsed_link> parse(const std::vector<uint8_t>& bytes) {
  const reader file(bytes.data(), bytes.size());
  if (file.size() < kHeaderSize || file.u32(0) != kHeaderSize ||
      std::memcmp(file.at(4), kLinkClsid, sizeof kLinkClsid) != 0)
    return std::nullopt;
  parsed_link out;
  const uint32_t flags = file.u32(20);
  out.icon_index = static_cast<int32_t>(file.u32(56));
  size_t at = kHeaderSize;
  if (flags & kHasIdList) {
    const size_t size = file.u16(at);
    if (!file.has(at + 2, size)) return std::nullopt;
    out.id_list_path = id_list_path(file.sub(at + 2, size));
    at += 2 + size;
  }
  if (flags & kHasLinkInfo) {
    const size_t size = file.u32(at);
    if (size < 4 || !file.has(at, size) || !parse_link_info(file.sub(at, size), out))
      return std::nullopt;
    at += size;
  }
  const bool unicode = (flags & kIsUnicode) != 0;
  const std::pair<uint32_t, std::u16string*> strings[] = {
      {kHasName, &out.name},
      {kHasRelativePath, &out.relative_path},
      {kHasWorkingDir, &out.working_folder},
      {kHasArguments, &out.arguments},
      {kHasIconLocation, &out.icon_location},
  };
  for (const auto& [flag, text] : strings)
    if ((flags & flag) && !read_string(file, at, unicode, *text)) return std::nullopt;
  read_extra_data(file, at, out);
  return out;
}

std::u16string target_of(const parsed_link& link, const std::u16string& link_folder) {
  if (!link.network_path.empty()) return link.network_path;
  if (!link.local_path.empty()) return link.local_path;
  if (!link.id_list_path.empty()) return link.id_list_path;
  if (!link.env_target.empty()) return link.env_target;
  if (!link.relative_path.empty() && !link_folder.empty())
    return normalized(join_path(link_folder, link.relative_path));
  return {};
}

std::u16string icon_of(const parsed_link& link) {
  return link.env_icon.empty() ? link.icon_location : link.env_icon;
}

std::vector<uint8_t> build(const std::u16string& target, const std::u16string& working_folder,
                           const std::u16string& arguments, const std::u16string& icon_location,
                           int32_t icon_index) {
  uint32_t flags = kHasLinkInfo | kHasWorkingDir | kHasIconLocation | kIsUnicode;
  if (!arguments.empty()) flags |= kHasArguments;
  std::vector<uint8_t> b;
  put32(b, kHeaderSize);
  b.insert(b.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
  put32(b, flags);
  put32(b, 0);                 // file attributes
  b.resize(b.size() + 24, 0);  // creation, access and write times
  put32(b, 0);                 // file size
  put32(b, static_cast<uint32_t>(icon_index));
  put32(b, 1);               // shown normally
  put16(b, 0);               // no hot key
  b.resize(kHeaderSize, 0);  // reserved
  const std::vector<uint8_t> info = link_info(target);
  b.insert(b.end(), info.begin(), info.end());
  put_string(b, working_folder);
  if (!arguments.empty()) put_string(b, arguments);
  put_string(b, icon_location);
  put32(b, 0);  // no extra data
  return b;
}

}  // namespace platform::shell_link_format
