// js.pe on executables made by the PE builder: exported icons, strings and data, resources
// written by rebuilding the resource section, icon groups copied between files.
#include "modules/pe_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../platform/machine_fixture.h"
#include "platform/pe_resources.h"
#include "support/icon_fixtures.h"
#include "values/varstream.h"

namespace setlet_test {
namespace {

namespace fs = std::filesystem;
using platform::resource_key;

// Reads the whole file; a missing file gives an empty vector.
pe_bytes bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return pe_bytes(std::istreambuf_iterator<char>(in), {});
}

// Wraps the bytes in a varstream value, which is the form modify_resource expects for data.
os::value_ref stream_value(const pe_bytes& bytes) {
  auto* stream = new os::varstream();
  stream->append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  os::value_ref v = os::new_value();
  v->set_stream(stream);
  return v;
}

pe_bytes stream_bytes(const os::value_ref& v) {
  const os::varstream* s = v->stream_ptr();
  EXPECT_NE(s, nullptr);
  // If the value holds no stream, the EXPECT fails and an empty vector is returned, so callers can
  // still compare.
  return s ? pe_bytes(s->data(), s->data() + s->length()) : pe_bytes{};
}

class PeModuleTest : public MachineTest {
 protected:
  // Looks up the method id on every call and passes a fresh result value for Invoke to fill.
  os::value_ref call(const char* method, std::vector<os::value_ref> args) {
    os::value_ref result = os::new_value();
    module_.Invoke(module_.GetMethodId(method), args.data(), static_cast<int>(args.size()), result);
    return result;
  }
  static os::value_ref text(const std::string& t) { return os::raw_text_value(t.c_str()); }
  static os::value_ref num(int64_t n) { return os::i8_value(n); }
  std::string write(const std::string& name, const pe_bytes& bytes) {
    return scratch_.write(name, std::string(bytes.begin(), bytes.end()));
  }
  // The resource of a file, read by the PE reader.
  std::optional<pe_bytes> resource(const std::string& path, const resource_key& type,
                                   const resource_key& name, std::optional<uint16_t> language) {
    platform::file_pe_source source;
    platform::pe_image image;
    if (!source.open(path) || !image.open(source)) return std::nullopt;
    const std::optional<platform::resource_entry> entry = image.find_resource(type, name, language);
    pe_bytes out;
    if (!entry || !image.read_resource(*entry, out)) return std::nullopt;
    return out;
  }
  os::CObjPE module_;
};

TEST_F(PeModuleTest, ExportIconStringAndData) {
  const std::string exe = write("app.exe", icon_executable().build());
  // Group 1 and group 0 must give the same icon file.
  for (int64_t group : {1, 0}) {
    const pe_bytes ico = stream_bytes(call("export_resource", {text(exe), num(group), num(3)}));
    // A 6-byte header, two 16-byte directory entries, then images of 40 and 56 bytes.
    ASSERT_EQ(ico.size(), 6u + 32 + 40 + 56) << group;
    EXPECT_EQ(ico[2], 1);  // icons
    EXPECT_EQ(ico[4], 2);  // two images
    EXPECT_EQ(read32(ico, 6 + 8), 40u);
    // Entry +8 is the image size and +12 its offset. The first image starts at 6 + 32 = 38 and the
    // second at 38 + 40 = 78.
    EXPECT_EQ(read32(ico, 6 + 12), 38u);  // right after the directory
    EXPECT_EQ(read32(ico, 22 + 12), 78u);
    EXPECT_EQ(ico[38], 0xA1);
    EXPECT_EQ(ico[78], 0xB2);
  }
  auto text_of = [](const pe_bytes& b) { return std::string(b.begin(), b.end()); };
  EXPECT_EQ(text_of(stream_bytes(call("export_resource", {text(exe), num(1), num(6)}))),
            "Hello, world");
  EXPECT_EQ(text_of(stream_bytes(call("export_resource", {text(exe), num(2), num(6), num(7)}))),
            "two");
  EXPECT_EQ(
      text_of(stream_bytes(call("export_resource", {text(exe), text("DATA"), num(10), num(2052)}))),
      "data");
  EXPECT_EQ(text_of(stream_bytes(call("export_resource", {text(exe), text("DATA"), num(10)}))),
            "data");  // 2052 by default

  // Empty streams: another language, a type given as text, type 1, too few arguments, a string
  // that is not there, a missing file.
  const std::vector<std::vector<os::value_ref>> empty_cases = {
      {text(exe), text("DATA"), num(10), num(1033)},
      {text(exe), num(1), text("3")},
      {text(exe), num(1), num(1)},
      {text(exe), num(1)},
      {text(exe), num(40), num(6)},
      {text(exe), num(9), num(3)},
      {text(scratch_.file("missing.exe")), num(1), num(3)},
  };
  // Every failing case still returns a stream, but an empty one.
  for (size_t i = 0; i < empty_cases.size(); ++i) {
    const os::value_ref r = call("export_resource", empty_cases[i]);
    ASSERT_TRUE(r->is_stream()) << i;
    EXPECT_EQ(r->stream_ptr()->length(), 0u) << i;
  }
}

TEST_F(PeModuleTest, GroupIconIds) {
  pe_builder b;
  b.sections.push_back({".text", pe_bytes(16, 0xC3), 0x60000020});
  for (uint16_t id : {9, 4, 12})
    b.resources.push_back(
        {resource_key::of_id(14), resource_key::of_id(id), 0, group_directory({})});
  b.resources.push_back(
      {resource_key::of_id(14), resource_key::of_name(u"MAIN"), 0, group_directory({})});
  // The lowest numeric id among 9, 4 and 12 is returned; the named group does not count.
  EXPECT_EQ(call("get_group_icon_id", {text(write("groups.exe", b.build()))})->to_ui8(), 4u);
  pe_builder plain;
  plain.sections.push_back({".text", pe_bytes(16, 0xC3), 0x60000020});
  const os::value_ref none = call("get_group_icon_id", {text(write("plain.exe", plain.build()))});
  EXPECT_TRUE(none->is_ui8());
  // Without groups the result is still an unsigned value, 0.
  EXPECT_EQ(none->to_ui8(), 0u);
  EXPECT_EQ(call("get_group_icon_id", {text(scratch_.file("missing.exe"))})->to_ui8(), 0u);
}

TEST_F(PeModuleTest, ModifyWritesBesideAndKeepsTheRest) {
  pe_layout layout;
  pe_builder builder = icon_executable();
  builder.overlay = pe_bytes{'t', 'a', 'i', 'l'};
  builder.certificates.push_back({0x0200, 0x0002, pe_bytes(32, 0x30)});
  const std::string exe = write("app.exe", builder.build(&layout));
  // A second name of the old file keeps the old bytes: the new file was renamed over it.
  const std::string old_name = scratch_.file("old-link.exe");
  ASSERT_EQ(::link(exe.c_str(), old_name.c_str()), 0);
  const pe_bytes before = bytes_of(exe);

  // The arguments are data, file, name, type and language; 1 means the write succeeded.
  EXPECT_EQ(call("modify_resource",
                 {stream_value({1, 2, 3}), text(exe), text("CONFIG"), num(10), num(1033)})
                ->to_i8(),
            1);
  EXPECT_EQ(bytes_of(old_name), before);
  EXPECT_EQ(resource(exe, resource_key::of_id(10), resource_key::of_name(u"CONFIG"), 1033),
            (pe_bytes{1, 2, 3}));
  // A resource that is not being changed keeps its bytes.
  EXPECT_EQ(resource(exe, resource_key::of_id(10), resource_key::of_name(u"DATA"), 2052),
            (pe_bytes{'d', 'a', 't', 'a'}));
  // Replacing keeps one resource of that type, name and language; a type name works too.
  EXPECT_EQ(
      call("modify_resource", {stream_value({9}), text(exe), num(5), text("MYTYPE")})->to_i8(), 1);
  EXPECT_EQ(
      call("modify_resource", {stream_value({8, 8}), text(exe), num(5), text("MYTYPE")})->to_i8(),
      1);
  // The second write replaced the first, and with no language given the write used 2052.
  EXPECT_EQ(resource(exe, resource_key::of_name(u"MYTYPE"), resource_key::of_id(5), 2052),
            (pe_bytes{8, 8}));

  const pe_bytes after = bytes_of(exe);
  const platform::memory_pe_source source(after);
  platform::pe_image image;
  ASSERT_TRUE(image.open(source));
  // The checksum in the header matches one recomputed over the new bytes.
  EXPECT_EQ(image.headers().checksum,
            platform::pe_checksum(after, image.headers().checksum_offset));
  EXPECT_FALSE(image.certificate_table());  // the old signature no longer matches
  // The overlay stays (with the padding that preceded the certificate table).
  EXPECT_EQ(std::string(after.end() - 8, after.end()), std::string("tail\0\0\0\0", 8));
  // SizeOfImage is a multiple of 0x1000.
  EXPECT_EQ(image.headers().size_of_image % 0x1000, 0u);

  // Failures change nothing: a text instead of bytes, a missing file, a file that is no image.
  const pe_bytes now = bytes_of(exe);
  EXPECT_EQ(call("modify_resource", {text("abc"), text(exe), num(1), num(10)})->to_i8(), 0);
  // With no type argument the call fails.
  EXPECT_EQ(call("modify_resource", {stream_value({1}), text(exe), num(1)})->to_i8(), 0);
  EXPECT_EQ(bytes_of(exe), now);
  EXPECT_EQ(
      call("modify_resource", {stream_value({1}), text(scratch_.file("no.exe")), num(1), num(10)})
          ->to_i8(),
      0);
  const std::string just_text = "just text";
  const std::string text_file = scratch_.write("text.exe", just_text);
  EXPECT_EQ(call("modify_resource", {stream_value({1}), text(text_file), num(1), num(10)})->to_i8(),
            0);
  // A file that is not an image keeps its bytes.
  EXPECT_EQ(bytes_of(text_file), pe_bytes(just_text.begin(), just_text.end()));
}

TEST_F(PeModuleTest, ResourcesAddedToAnImageWithoutThem) {
  pe_builder plain;
  plain.sections.push_back({".text", pe_bytes(100, 0xC3), 0x60000020});
  plain.sections.push_back({".data", pe_bytes(50, 0x11)});
  const std::string exe = write("plain.exe", plain.build());
  EXPECT_EQ(call("modify_resource", {stream_value({7, 7, 7}), text(exe), num(1), num(10)})->to_i8(),
            1);
  // With no language given, the resource is written in 2052.
  EXPECT_EQ(resource(exe, resource_key::of_id(10), resource_key::of_id(1), 2052),
            (pe_bytes{7, 7, 7}));
  const pe_bytes after = bytes_of(exe);
  const platform::memory_pe_source source(after);
  platform::pe_image image;
  ASSERT_TRUE(image.open(source));
  ASSERT_EQ(image.headers().sections.size(), 3u);
  // .text's 100 bytes still take one 0x200 file block, and .data's first byte lies where its
  // header points.
  EXPECT_EQ(image.headers().sections[0].raw_size, 0x200u);  // the code stays where it was
  EXPECT_EQ(after[image.headers().sections[1].raw_offset], 0x11);
}

TEST_F(PeModuleTest, IconFileWrittenAndGroupsCloned) {
  const std::string source = write("source.exe", icon_executable().build());
  const pe_bytes ico = stream_bytes(call("export_resource", {text(source), num(1), num(3)}));
  pe_builder plain;
  plain.sections.push_back({".text", pe_bytes(16, 0xC3), 0x60000020});
  const std::string target = write("target.exe", plain.build());
  // An icon file written as group 7 exports back byte for byte.
  EXPECT_EQ(call("modify_resource", {stream_value(ico), text(target), num(7), num(3)})->to_i8(), 1);
  EXPECT_EQ(stream_bytes(call("export_resource", {text(target), num(7), num(3)})), ico);
  // Icon ids of the target's own icons are never taken over.
  EXPECT_EQ(call("clone_pe_icon", {text(source), num(0), text(target), num(8)})->to_i8(), 1);
  EXPECT_EQ(stream_bytes(call("export_resource", {text(target), num(8), num(3)})), ico);
  EXPECT_EQ(stream_bytes(call("export_resource", {text(target), num(7), num(3)})), ico);
  // The lowest group id in the target is still 7.
  EXPECT_EQ(call("get_group_icon_id", {text(target)})->to_ui8(), 7u);

  // A damaged icon file image (an image runs past the end) writes nothing.
  pe_bytes cut(ico.begin(), ico.end() - 1);
  const pe_bytes now = bytes_of(target);
  EXPECT_EQ(call("modify_resource", {stream_value(cut), text(target), num(9), num(3)})->to_i8(), 0);
  // The target has no group 99, so nothing is cloned.
  EXPECT_EQ(call("clone_pe_icon", {text(target), num(99), text(source), num(1)})->to_i8(), 0);
  EXPECT_EQ(bytes_of(target), now);
}

// Shapes the fuzzer found: sections without file data (the headers must still be kept) and a
// group icon whose entries claim gigabytes.
TEST_F(PeModuleTest, HostileShapes) {
  pe_builder empty_sections;
  // A section with no raw data in the file.
  empty_sections.sections.push_back({".bss", {}, 0xC0000080});
  const std::string exe = write("bss.exe", empty_sections.build());
  EXPECT_EQ(call("modify_resource", {stream_value({5}), text(exe), num(1), num(10)})->to_i8(), 1);
  EXPECT_EQ(resource(exe, resource_key::of_id(10), resource_key::of_id(1), 2052), (pe_bytes{5}));

  pe_builder huge = icon_executable();
  // The group's entries claim 0xFFFFFFF0 bytes each; the export returns an empty stream.
  huge.resources[0].data = group_directory({{1, 0xFFFFFFF0u}, {2, 0xFFFFFFF0u}});
  const os::value_ref r =
      call("export_resource", {text(write("huge.exe", huge.build())), num(1), num(3)});
  ASSERT_TRUE(r->is_stream());
  EXPECT_EQ(r->stream_ptr()->length(), 0u);
}

}  // namespace
}  // namespace setlet_test
