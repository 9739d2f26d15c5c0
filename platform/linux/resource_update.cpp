// Resource writes on the emulated machine: the resource section rebuilt by our own code, the
// new file written beside the old one and renamed over it.
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/pe_resources.h"

namespace platform {
namespace {

// Executables larger than this are not rewritten in memory.
constexpr uint64_t kMaxImage = 512ull << 20;

}  // namespace

bool update_resources(const std::string& path, const std::vector<resource_update>& updates) {
  read_only_file file;
  if (!file.open(path) || file.size() > kMaxImage) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size()));
  if (!file.read_at(0, bytes.data(), bytes.size())) return false;
  const std::optional<std::vector<uint8_t>> rebuilt = rebuild_resource_section(bytes, updates);
  return rebuilt && write_whole_file(path, std::string(rebuilt->begin(), rebuilt->end()));
}

}  // namespace platform
