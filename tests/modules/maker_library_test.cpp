// The library-loading gate, our component in place of the maker's base library, and the two
// trust answers on top, on an emulated machine with the Tarnsafe folder registered.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "../platform/machine_fixture.h"
#include "modules/maker_signature.h"
#include "modules/signatures.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support/pe_builder.h"
#include "support/signing_keys.h"

namespace setlet_test {
namespace {

using namespace platform;

// These are Windows paths on the emulated machine. The base library lives in the folder that
// register_tarnsafe records.
constexpr const char* kTarnsafe = "C:\\Program Files (x86)\\TarnSafe";
constexpr const char* kBaseLibrary = "C:\\Program Files (x86)\\TarnSafe\\TarnBase.dll";

// How a fixture file is signed.
enum class signed_as { none, trailer, entry, expired_entry, resource, stranger, missing };

// Every image carries a 128-byte zero resource under kSignatureResourceId for a resource signature
// to fill, and then `how` chooses the signer and key. none and missing both leave the image
// unsigned; put removes the file altogether for missing.
pe_bytes image_signed(signed_as how) {
  pe_builder b;
  b.sections.push_back({".text", pe_bytes(0x100, 0xC3), 0x60000020});
  b.resources.push_back({platform::resource_key::of_id(platform::kResourceRcData),
                         platform::resource_key::of_id(os::kSignatureResourceId), 0,
                         pe_bytes(128, 0)});
  pe_bytes file = b.build();
  const key_set& maker = test_keys::get().maker;
  std::string error;
  setlet_sign::entry_options entry;
  // Only the two entry cases read this option. Scheme 2 goes with the entry23 key.
  entry.scheme = 2;
  bool ok = true;
  switch (how) {
    case signed_as::trailer:
      ok = setlet_sign::sign_trailer(file, maker.trailer.get(), {}, error);
      break;
    case signed_as::entry:
      ok = setlet_sign::sign_entry(file, maker.entry23.get(), entry, error);
      break;
    case signed_as::expired_entry:
      // The expired entry still counts as verified below, with the same base_kind of 1 as a plain
      // entry.
      entry.records.push_back(setlet_sign::time_record(9, 125911584000000000ull));  // 2000
      ok = setlet_sign::sign_entry(file, maker.entry23.get(), entry, error);
      break;
    case signed_as::resource:
      ok = setlet_sign::sign_resource(file, maker.resource.get(), error);
      break;
    case signed_as::stranger:
      ok = setlet_sign::sign_trailer(file, test_keys::get().stranger.trailer.get(), {}, error);
      break;
    case signed_as::none:
    case signed_as::missing:
      break;
  }
  // A failed signing is reported as a test failure, but the unsigned bytes are still returned.
  EXPECT_TRUE(ok) << error;
  return file;
}

// Each byte is widened to one char16_t, so only ASCII text comes through unchanged.
std::u16string wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

class MakerLibraryTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Gate outcomes are kept for the whole process, so each test starts and ends with none
    // recorded.
    os::forget_maker_libraries();
  }
  void TearDown() override {
    os::forget_maker_libraries();
    MachineTest::TearDown();
  }

  void register_tarnsafe() {
    reg_key key;
    ASSERT_EQ(
        reg_create_key(reg_key::predefined(reg_root::local_machine),
                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tarnsafe.exe",
                       kKeyAllAccess, key),
        kErrorSuccess);
    const std::u16string folder = wide(kTarnsafe);
    // The REG_SZ data is the UTF-16 text with its terminating zero, (size + 1) * 2 bytes, in the
    // host's byte order.
    std::string data(reinterpret_cast<const char*>(folder.c_str()), (folder.size() + 1) * 2);
    ASSERT_EQ(reg_set_value_raw(key, "Path", kRegSz, data), kErrorSuccess);
    // Any folder already looked up is dropped, so the value just written is the one read.
    os::forget_tarnsafe_folder();
  }

  // Writes (or, for `missing`, removes) a file signed as asked at a Windows path.
  static void put(const std::string& path, signed_as how) {
    const std::string host = windows_to_host_path(path);
    // The old file is removed first, so missing leaves no file at that path.
    std::filesystem::remove(host);
    if (how == signed_as::missing) return;
    // The parent folders are the path up to its last backslash.
    ASSERT_TRUE(create_directories(path.substr(0, path.rfind('\\'))));
    const pe_bytes file = image_signed(how);
    ASSERT_TRUE(write_whole_file(path, std::string(file.begin(), file.end())));
  }

  // Verification uses the test keys' public file, so images signed by test_keys::get().maker
  // verify as the maker's.
  KeysSetting keys_{test_keys::get().public_file};
};

TEST_F(MakerLibraryTest, TrustAnswersWithAndWithoutTheBaseLibrary) {
  register_tarnsafe();
  const signed_as bases[] = {signed_as::missing,  signed_as::trailer, signed_as::expired_entry,
                             signed_as::resource, signed_as::none,    signed_as::stranger};
  struct Target {
    signed_as how;
    bool verifies;
    int base_kind;
  };
  const Target targets[] = {
      {signed_as::entry, true, 1},     {signed_as::trailer, true, 4},
      {signed_as::resource, true, 3},  {signed_as::expired_entry, true, 1},
      {signed_as::none, false, -1},    {signed_as::stranger, false, -1},
      {signed_as::missing, false, -1},
  };
  const std::string target_path = "C:\\Users\\Public\\Downloads\\product.exe";
  for (signed_as base : bases) {
    os::forget_maker_libraries();
    put(kBaseLibrary, base);
    // The base library passes the gate only when it is signed with a trailer or with an entry,
    // expired or not. A resource signature, a stranger's key, no signature or no file all fail the
    // gate.
    const bool base_loads = base == signed_as::trailer || base == signed_as::expired_entry;
    EXPECT_EQ(os::load_maker_library(wide(kBaseLibrary)) != nullptr, base_loads)
        << static_cast<int>(base);
    // Reading the expectations: with a trailer-signed base, a resource-signed target (base_kind 3)
    // verifies but does not launch. With a missing base, no target launches at all.
    for (const Target& t : targets) {
      SCOPED_TRACE(testing::Message()
                   << "base " << static_cast<int>(base) << ", target " << static_cast<int>(t.how));
      put(target_path, t.how);
      // Our component trusts what the built-in verifier verifies, so the answer behind
      // js.file.sign is the same with the base library or without it.
      EXPECT_EQ(os::maker_signed(wide(target_path)), t.verifies);
      // A launch needs the base library, and more than a resource signature.
      EXPECT_EQ(os::launch_trusted(wide(target_path)),
                base_loads && t.verifies && t.base_kind != 3);
      // A repeated load returns the outcome already recorded, and only a loaded library can be
      // asked.
      if (const os::maker_library* library = os::load_maker_library(wide(kBaseLibrary))) {
        const os::base_library_verdict verdict = os::ask_base_library(*library, wide(target_path));
        EXPECT_EQ(verdict.trusted, t.verifies);
        EXPECT_EQ(verdict.kind, t.base_kind);
      }
    }
  }
}

// No folder is registered in this test.
TEST_F(MakerLibraryTest, WithoutATarnsafeFolderNothingLaunches) {
  const std::string target_path = "C:\\Users\\Public\\Downloads\\signed.exe";
  put(target_path, signed_as::trailer);
  EXPECT_TRUE(os::maker_signed(wide(target_path)));  // the built-in verifier answers
  EXPECT_FALSE(os::launch_trusted(wide(target_path)));
}

// The gate runs once per library and process: the outcome stays until it is forgotten, a
// failed load included.
TEST_F(MakerLibraryTest, GateRecordsItsOutcomeOncePerLibrary) {
  register_tarnsafe();
  put(kBaseLibrary, signed_as::trailer);
  const os::maker_library* loaded = os::load_maker_library(wide(kBaseLibrary));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->path(), wide(kBaseLibrary));
  put(kBaseLibrary, signed_as::none);
  // Replacing the file with an unsigned one changes nothing, because the recorded load stands.
  EXPECT_EQ(os::load_maker_library(wide(kBaseLibrary)), loaded);
  EXPECT_EQ(os::load_maker_library(u"C:\\Elsewhere\\TARNBASE.DLL"), loaded);  // by name

  os::forget_maker_libraries();
  // After forgetting, the unsigned file fails the gate, and that failure is recorded as well.
  EXPECT_EQ(os::load_maker_library(wide(kBaseLibrary)), nullptr);
  put(kBaseLibrary, signed_as::trailer);
  EXPECT_EQ(os::load_maker_library(wide(kBaseLibrary)), nullptr);  // not retried

  // Other libraries have gates of their own.
  const std::string util = std::string(kTarnsafe) + "\\TarnUtil.dll";
  put(util, signed_as::entry);
  EXPECT_NE(os::load_maker_library(wide(util)), nullptr);

  os::forget_maker_libraries();
  // Eight threads race through one fresh gate, and every one of them must get the same library.
  std::vector<const os::maker_library*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = os::load_maker_library(wide(kBaseLibrary)); });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const os::maker_library* library : seen) EXPECT_EQ(library, seen[0]);
}

}  // namespace
}  // namespace setlet_test
