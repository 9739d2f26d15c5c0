// js.pe on the Windows build: resource sections rebuilt by our own code (as the emulated
// machine writes them) loaded by the system, resources written through the system's update
// functions read back, and an executable with a rebuilt resource section still starting.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/pe_module.h"
#include "platform/pe_resources.h"
#include "support/icon_fixtures.h"
#include "support/test_support.h"
#include "values/varstream.h"

namespace {

using namespace setlet_test;
using platform::resource_key;

pe_bytes bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty byte vector, not an error.
  return pe_bytes(std::istreambuf_iterator<char>(in), {});
}

// The bytes of a resource as the system's loader finds them in a file loaded as data.
std::optional<pe_bytes> system_resource(const std::string& path, const wchar_t* type,
                                        const wchar_t* name, WORD language) {
  // Each char is widened on its own, so only ASCII paths convert correctly.
  const std::wstring wide(path.begin(), path.end());
  // Loading as a data file and image resource maps the file without running its code or resolving
  // imports, so a file is looked into even if it could not start.
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return std::nullopt;
  std::optional<pe_bytes> out;
  // A failure at any step (find, load or lock) leaves out empty, and the bytes are copied before
  // the module is freed.
  if (HRSRC found = FindResourceExW(module, type, name, language)) {
    const DWORD size = SizeofResource(module, found);
    if (HGLOBAL loaded = LoadResource(module, found)) {
      const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
      if (data) out = pe_bytes(data, data + size);
    }
  }
  FreeLibrary(module);
  return out;
}

TEST(Win32PeResources, RebuiltSectionsLoadInTheSystem) {
  ScratchDir scratch;
  pe_builder plain;
  // A bare image with one 64-byte code section and no resources.
  plain.sections.push_back({".text", pe_bytes(64, 0xC3), 0x60000020});
  // Type 10 is RT_RCDATA: one entry is named by a string and one by a number, each under its own
  // language.
  const std::vector<platform::resource_update> updates = {
      {resource_key::of_id(10), resource_key::of_name(u"CONFIG"), 1033, {1, 2, 3, 4, 5}},
      {resource_key::of_id(10), resource_key::of_id(7), 2052, {9, 8}},
  };
  // Appended to an image without resources, and rebuilt in place in one with them.
  for (const pe_builder& builder : {plain, icon_executable()}) {
    const std::optional<pe_bytes> rebuilt =
        platform::rebuild_resource_section(builder.build(), updates);
    ASSERT_TRUE(rebuilt);
    const std::string path =
        scratch.write("rebuilt.dll", std::string(rebuilt->begin(), rebuilt->end()));
    // The lookup names an exact language, so the resource has to sit under 1033, not only under
    // some language.
    EXPECT_EQ(system_resource(path, MAKEINTRESOURCEW(10), L"CONFIG", 1033),
              (pe_bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(system_resource(path, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(7), 2052),
              (pe_bytes{9, 8}));
  }
  const std::string icons = scratch.write("icons.dll", [] {
    // Rebuilding with no updates must keep the image's existing resources: icon 2 (type 3,
    // RT_ICON) and the RT_RCDATA entry "DATA", both under language 2052.
    const pe_bytes b = *platform::rebuild_resource_section(icon_executable().build(), {});
    return std::string(b.begin(), b.end());
  }());
  EXPECT_EQ(system_resource(icons, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(2), 2052),
            pe_bytes(56, 0xB2));
  EXPECT_EQ(system_resource(icons, MAKEINTRESOURCEW(10), L"DATA", 2052),
            (pe_bytes{'d', 'a', 't', 'a'}));
}

TEST(Win32PeResources, ModuleWritesThroughTheSystem) {
  ScratchDir scratch;
  const pe_bytes image = icon_executable().build();
  const std::string exe = scratch.write("app.exe", std::string(image.begin(), image.end()));
  os::CObjPE module;
  // Each call looks the method up by name and gives it a fresh result value.
  auto call = [&](const char* method, std::vector<os::value_ref> args) {
    os::value_ref result = os::new_value();
    module.Invoke(module.GetMethodId(method), args.data(), static_cast<int>(args.size()), result);
    return result;
  };
  auto stream = [](const pe_bytes& bytes) {
    auto* s = new os::varstream();
    s->append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    os::value_ref v = os::new_value();
    v->set_stream(s);
    return v;
  };
  auto bytes = [](const os::value_ref& v) {
    const os::varstream* s = v->stream_ptr();
    return s ? pe_bytes(s->data(), s->data() + s->length()) : pe_bytes{};
  };
  const os::value_ref path = os::raw_text_value(exe.c_str());
  // Read by our own reader before the system writes the file (Wine's resource update leaves
  // the resource data past the section's virtual size, where our reader does not look).
  const pe_bytes ico = bytes(call("export_resource", {path, os::i8_value(1), os::i8_value(3)}));
  // An exported icon group is a whole .ico file: a 6-byte header, two 16-byte directory entries,
  // then the two icons' 40 and 56 bytes.
  EXPECT_EQ(ico.size(), 6u + 32 + 40 + 56);
  EXPECT_EQ(bytes(call("export_resource", {path, os::i8_value(1), os::i8_value(6)})).size(), 12u);
  EXPECT_EQ(call("get_group_icon_id", {path})->to_ui8(), 1u);

  // A result of 1 means success; the check that follows shows the data landed under language 2052.
  EXPECT_EQ(call("modify_resource",
                 {stream({4, 5, 6}), path, os::raw_text_value("CONFIG"), os::i8_value(10)})
                ->to_i8(),
            1);
  EXPECT_EQ(system_resource(exe, MAKEINTRESOURCEW(10), L"CONFIG", 2052), (pe_bytes{4, 5, 6}));
  // Writing the .ico as type 3 under id 5 splits it into icon resources and a group icon (type 14)
  // named 5.
  EXPECT_EQ(call("modify_resource", {stream(ico), path, os::i8_value(5), os::i8_value(3)})->to_i8(),
            1);
  // The group names icons 3 and 4, after the file's own icons 1 and 2.
  const std::optional<pe_bytes> group =
      system_resource(exe, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(5), 2052);
  ASSERT_TRUE(group);
  // A group is a 6-byte header plus one 14-byte entry for each icon; the icon's id sits at offset
  // 12 of its entry, so the bytes at 18 and 32 hold the ids.
  ASSERT_EQ(group->size(), 6u + 28);
  EXPECT_EQ((*group)[6 + 12], 3);
  EXPECT_EQ((*group)[6 + 14 + 12], 4);
  // Icon 4 holds the second icon, the 56 bytes of 0xB2.
  EXPECT_EQ(system_resource(exe, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(4), 2052),
            pe_bytes(56, 0xB2));
  // Text given where a stream is expected must make the call return 0 and leave the file byte for
  // byte as it was.
  const pe_bytes before = bytes_of(exe);
  EXPECT_EQ(
      call("modify_resource", {os::raw_text_value("abc"), path, os::i8_value(1), os::i8_value(10)})
          ->to_i8(),
      0);
  EXPECT_EQ(bytes_of(exe), before);
}

TEST(Win32PeResources, RebuiltProgramStillStarts) {
  ScratchDir scratch;
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // The source is this test program itself, so the rebuilt copy is a real executable with its own
  // imports and sections.
  const pe_bytes program = bytes_of(std::filesystem::path(self).string());
  const std::optional<pe_bytes> rebuilt = platform::rebuild_resource_section(
      program, {{resource_key::of_id(10), resource_key::of_id(1), 2052, {1, 2, 3}}});
  ASSERT_TRUE(rebuilt);
  const std::string copy =
      scratch.write("started.exe", std::string(rebuilt->begin(), rebuilt->end()));
  std::wstring command =
      L"\"" + std::filesystem::path(copy).wstring() + L"\" --gtest_filter=NoSuchTest.Anything";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  // The code starts at 1, so a failed GetExitCodeProcess cannot pass for a clean exit.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
  // The added resource is read back from the same copy the system just ran.
  EXPECT_EQ(system_resource(copy, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(1), 2052),
            (pe_bytes{1, 2, 3}));
}

}  // namespace
