// libFuzzer target: the shortcut reader, the zip walk and the cabinet walk on arbitrary bytes.
// The first byte picks the reader (0 shortcut, 1 zip, 2 cabinet); the rest is the file. The
// walks unpack into a folder of the working folder that is emptied after every input, and
// every file they write must lie inside it.
//
// Seeds come from the test builders: with SETLET_ARCHIVE_SEEDS=<folder> the program writes a
// set of well-formed files into that folder and exits instead of fuzzing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/archive.h"
#include "platform/shell_link.h"
#include "tests/support/archive_builder.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, char kind, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.put(kind);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_seeds(const fs::path& folder) {
  const std::vector<uint8_t> link = platform::shell_link_format::build(
      u"C:\\Program Files\\App\\app.exe", u"C:\\Program Files\\App", u"-q",
      u"%SystemRoot%\\system32\\shell32.dll", 1);
  write_file(folder / "link", 0, std::string(link.begin(), link.end()));
  const fs::path zip = folder / "zip.tmp";
  setlet_test::write_zip(zip.string(),
                         {{"dir/", ""}, {"dir/a.txt", "hello hello hello"}, {"b.bin", "x"}});
  write_file(folder / "zip", 1, contents_of(zip));
  fs::remove(zip);
  write_file(folder / "cab", 2,
             setlet_test::cabinet_bytes({{"a.txt", "alpha"}, {"sub\\b.txt", "beta"}}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("SETLET_ARCHIVE_SEEDS")) {
    write_seeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] % 3;
  if (kind == 0) {
    const std::optional<platform::shell_link_format::parsed_link> link =
        platform::shell_link_format::parse(std::vector<uint8_t>(data + 1, data + size));
    if (link) {
      platform::shell_link_format::target_of(*link, u"C:\\Users\\u\\Desktop");
      platform::shell_link_format::icon_of(*link);
    }
    return 0;
  }
  const fs::path work = fs::current_path() / "archive-work";
  const fs::path out = work / "out";
  std::error_code ignored;
  fs::remove_all(work, ignored);
  fs::create_directories(work);
  const fs::path input = work / (kind == 1 ? "input.zip" : "input.cab");
  {
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  if (kind == 1)
    os::extract_zip(input.string(), out.string());
  else
    os::extract_cabinet_into(input.string(), out.string());
  // Nothing lands beside the output folder.
  for (const fs::directory_entry& entry : fs::directory_iterator(work))
    if (entry.path() != input && entry.path() != out) std::abort();
  fs::remove_all(work, ignored);
  return 0;
}
