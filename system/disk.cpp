// js.disk: free space, size and kind of a drive, and the machine's drive letters. A drive
// argument stands for its first character's root: "D", "d:" and "D:\setup" all mean D:\.
#include <string>

#include "modules/arguments.h"
#include "modules/small_modules.h"
#include "platform/machine_facts.h"
#include "platform/special_folders.h"
#include "system/fact_modules.h"

namespace os {
namespace {

enum disk_member : int32_t { kTotal = 1, kFree, kSys, kDrive, kType };

const method_name kMembers[] = {
    {"total", kTotal}, {"free", kFree}, {"sys", kSys}, {"drive", kDrive}, {"type", kType},
};

// The Windows folder is read into a buffer of this many bytes.
constexpr size_t kFolderBuffer = 260;

std::string drive_root(char first) {
  return std::string(1, first) + ":\\";
}

// The letters of the drives whose type is `type`, in the order the system lists them.
std::string drives_of_type(int64_t type) {
  std::string letters;
  for (char letter : platform::logical_drive_letters())
    if (static_cast<int64_t>(platform::drive_type(drive_root(letter))) == type) letters += letter;
  return letters;
}

class CObjDisk : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  int GetProperty(int32_t id, value_ref& result) override {
    if (id == kSys) {
      const std::string folder = platform::windows_folder();
      if (!folder.empty() && folder.size() < kFolderBuffer)
        result_slot(result).set_text(folder.substr(0, 1));
    } else if (id == kDrive) {
      result_slot(result).set_text(platform::logical_drive_letters());
    }
    return 1;  // total, free and type are calls: read as properties they give nothing
  }

  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override {
    if (id == kSys) return CObjRegsister::InvokeText(id, args, argc, result);
    const char* text = argument_text(args, argc, 0);
    if (id == kDrive) {
      const int64_t type = read_integer(text);
      if (type != 0) result_slot(result).set_text(drives_of_type(type));
      return 1;
    }
    if (text[0] == '\0') return 1;  // no drive named
    const std::string root = drive_root(text[0]);
    if (id == kType) {
      result_slot(result).set_ui8(platform::drive_type(root));
    } else if (auto space = platform::read_disk_space(root)) {
      // Served this way round: "total" is the drive's free space, "free" its size.
      result_slot(result).set_ui8(id == kTotal ? space->total_free : space->total);
    }
    return 1;
  }
};

}  // namespace

CObjRegsister* make_disk_module() {
  return new CObjDisk();
}

}  // namespace os
