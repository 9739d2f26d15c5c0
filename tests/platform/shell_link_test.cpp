// The shell-link format: our writer's files read back, and files laid out here byte by byte
// from the format's public description for the forms our writer never makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shell_link.h"

namespace {

using namespace platform::shell_link_format;
using bytes = std::vector<uint8_t>;

void put16(bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}
void put_text(bytes& b, const std::string& text) {
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}
void put_wide(bytes& b, const std::u16string& text) {
  for (char16_t c : text) put16(b, c);
  put16(b, 0);
}

// The 76-byte header with the given link flags.
bytes header(uint32_t flags, int32_t icon_index = 0) {
  bytes b;
  put32(b, 0x4C);
  const uint8_t clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  b.insert(b.end(), clsid, clsid + 16);
  put32(b, flags);
  b.resize(56, 0);
  put32(b, static_cast<uint32_t>(icon_index));
  put32(b, 1);
  b.resize(0x4C, 0);
  return b;
}

void put_string_data(bytes& b, const std::u16string& text) {
  put16(b, static_cast<uint16_t>(text.size()));
  for (char16_t c : text) put16(b, c);
}

// One item of an item-ID list: its size, then the data.
void put_item(bytes& list, const bytes& data) {
  put16(list, static_cast<uint16_t>(data.size() + 2));
  list.insert(list.end(), data.begin(), data.end());
}

// A file entry item (folder or file) with a short name and a version-9 extension block that
// holds the long name.
bytes file_entry(uint8_t type, const std::string& short_name, const std::u16string& long_name) {
  bytes item = {type, 0};
  put32(item, 0);     // file size
  put32(item, 0);     // modification time
  put16(item, 0x10);  // attributes
  put_text(item, short_name);
  if ((item.size() + 2) & 1) item.push_back(0);  // names end on an even offset of the item
  bytes block;
  put16(block, 0);  // size, set below
  put16(block, 9);  // version
  put32(block, 0xBEEF0004);
  put32(block, 0);  // creation time
  put32(block, 0);  // access time
  put16(block, 0x2E);
  put16(block, 0);
  block.resize(block.size() + 16, 0);  // file reference and unknown
  put16(block, 0);                     // long string size
  put32(block, 0);                     // version 9
  put32(block, 0);                     // version 8
  put_wide(block, long_name);
  put16(block, static_cast<uint16_t>(item.size() + 2));  // where the block starts
  block[0] = static_cast<uint8_t>(block.size());
  block[1] = static_cast<uint8_t>(block.size() >> 8);
  item.insert(item.end(), block.begin(), block.end());
  return item;
}

// An extra data block holding an environment text (ANSI and UTF-16 copies).
void put_environment_block(bytes& b, uint32_t signature, const std::string& text) {
  bytes block;
  put32(block, 0x314);
  put32(block, signature);
  bytes ansi(260, 0), wide(520, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    ansi[i] = static_cast<uint8_t>(text[i]);
    wide[2 * i] = static_cast<uint8_t>(text[i]);
  }
  block.insert(block.end(), ansi.begin(), ansi.end());
  block.insert(block.end(), wide.begin(), wide.end());
  b.insert(b.end(), block.begin(), block.end());
}

TEST(ShellLinkFormat, OurWriterReadsBack) {
  const bytes file = build(u"C:\\Program Files\\App\\app.exe", u"C:\\Program Files\\App",
                           u"--quiet \"x y\"", u"%SystemRoot%\\system32\\shell32.dll", 3);
  const std::optional<parsed_link> link = parse(file);
  ASSERT_TRUE(link);
  EXPECT_EQ(target_of(*link, u"C:\\Users\\u\\Desktop"), u"C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(link->working_folder, u"C:\\Program Files\\App");
  EXPECT_EQ(link->arguments, u"--quiet \"x y\"");
  EXPECT_EQ(icon_of(*link), u"%SystemRoot%\\system32\\shell32.dll");
  EXPECT_EQ(link->icon_index, 3);
  // No arguments: the flag and the string are left out.
  const std::optional<parsed_link> bare = parse(build(u"D:\\a.exe", u"D:\\", u"", u"D:\\a.exe", 0));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->arguments, u"");
  EXPECT_EQ(bare->local_path, u"D:\\a.exe");
}

TEST(ShellLinkFormat, TargetHeldOnlyAsAnItemIdList) {
  bytes list;
  bytes computer = {0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69,
                    0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
  put_item(list, computer);
  bytes drive = {0x2F};
  put_text(drive, "C:\\");
  drive.resize(23, 0);
  put_item(list, drive);
  put_item(list, file_entry(0x31, "PROGRA~1", u"Program Files"));
  put_item(list, file_entry(0x32, "MYAPP~1.EXE", u"My App.exe"));
  put16(list, 0);
  bytes file = header(0x1 | 0x80);
  put16(file, static_cast<uint16_t>(list.size()));
  file.insert(file.end(), list.begin(), list.end());
  put32(file, 0);
  const std::optional<parsed_link> link = parse(file);
  ASSERT_TRUE(link);
  EXPECT_EQ(target_of(*link, u""), u"C:\\Program Files\\My App.exe");
}

TEST(ShellLinkFormat, RelativePathEnvironmentIconAndNetworkShare) {
  bytes file = header(0x8 | 0x40 | 0x80 | 0x4000, 5);  // relative path, icon, unicode, env icon
  put_string_data(file, u"..\\Tools\\tool.exe");
  put_string_data(file, u"C:\\Windows\\system32\\shell32.dll");
  put_environment_block(file, 0xA0000007, "%SystemRoot%\\system32\\imageres.dll");
  put32(file, 0);
  const std::optional<parsed_link> link = parse(file);
  ASSERT_TRUE(link);
  EXPECT_EQ(target_of(*link, u"C:\\Users\\u\\Desktop"), u"C:\\Users\\u\\Tools\\tool.exe");
  EXPECT_EQ(icon_of(*link), u"%SystemRoot%\\system32\\imageres.dll");
  EXPECT_EQ(link->icon_index, 5);

  // Link information with a network share and a local path: the share comes first.
  bytes info(0x1C, 0);
  auto set32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) info[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  set32(4, 0x1C);
  set32(8, 0x3);
  set32(12, static_cast<uint32_t>(info.size()));
  put32(info, 0x11);
  put32(info, 3);
  put32(info, 0);
  put32(info, 0x10);
  info.push_back(0);
  set32(16, static_cast<uint32_t>(info.size()));
  put_text(info, "S:\\");
  set32(20, static_cast<uint32_t>(info.size()));
  bytes share;
  put32(share, 0);
  put32(share, 0x2);
  put32(share, 0x14);
  put32(share, 0);
  put32(share, 0x20000);
  put_text(share, "\\\\server\\apps");
  share[0] = static_cast<uint8_t>(share.size());
  info.insert(info.end(), share.begin(), share.end());
  set32(24, static_cast<uint32_t>(info.size()));
  put_text(info, "bin\\run.exe");
  set32(0, static_cast<uint32_t>(info.size()));
  bytes networked = header(0x2);
  networked.insert(networked.end(), info.begin(), info.end());
  put32(networked, 0);
  const std::optional<parsed_link> net = parse(networked);
  ASSERT_TRUE(net);
  EXPECT_EQ(net->local_path, u"S:\\bin\\run.exe");
  EXPECT_EQ(target_of(*net, u""), u"\\\\server\\apps\\bin\\run.exe");
}

TEST(ShellLinkFormat, DamagedFilesAreRefused) {
  const bytes good = build(u"C:\\a.exe", u"C:\\", u"-x", u"C:\\a.exe", 0);
  for (size_t cut : {size_t{0}, size_t{10}, size_t{0x4C}, size_t{0x60}, good.size() - 8}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(parse(bytes(good.begin(), good.begin() + static_cast<long>(cut))));
  }
  bytes wrong_class = good;
  wrong_class[4] ^= 1;
  EXPECT_FALSE(parse(wrong_class));
  // A string count past the end of the file.
  bytes long_string = header(0x10 | 0x80);
  put16(long_string, 0xFFFF);
  EXPECT_FALSE(parse(long_string));
  // Link information whose offsets point far outside it reads as empty texts, not beyond.
  bytes stray = header(0x2);
  bytes info(0x1C, 0xFF);
  info[0] = 0x1C, info[1] = info[2] = info[3] = 0;
  info[4] = 0x1C, info[5] = info[6] = info[7] = 0;
  stray.insert(stray.end(), info.begin(), info.end());
  const std::optional<parsed_link> link = parse(stray);
  ASSERT_TRUE(link);
  EXPECT_EQ(target_of(*link, u""), u"");
}

}  // namespace
