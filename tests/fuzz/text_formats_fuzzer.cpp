// libFuzzer target: arbitrary bytes as a regedit file, as an INI file and as the
// Content-Length header lines of one HTTP reply.
//
// Registry files are imported into an emulated machine of the fuzzer's own, in a temporary
// folder removed when the process ends; INI text goes through the in-memory read and write
// rules.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ini.h"
#include "platform/internet.h"
#include "platform/regfile.h"

namespace {

std::string g_machine;

void remove_machine() {
  std::error_code ignored;
  std::filesystem::remove_all(g_machine, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "setlet-fuzz-machine-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 0;
  g_machine = pattern;
  setenv("SETLET_ROOT", g_machine.c_str(), 1);
  atexit(remove_machine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  platform::reg_import_text(bytes, error);
  platform::ini_read_text(bytes, "section", "key");
  platform::ini_write_text(bytes, "section", std::string("key"), std::string("value"));
  platform::ini_write_text(bytes, "section", std::string("key"), std::nullopt);
  platform::ini_write_text(bytes, "section", std::nullopt, std::nullopt);

  // Each line one header value; once a value is refused the reply is, too.
  platform::http_get_reply reply;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    if (!platform::add_content_length(rest.substr(0, end), reply)) break;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return 0;
}
