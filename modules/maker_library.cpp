// The library-loading gate for the maker's libraries, our component in place of the maker's
// base library, and the two trust answers built on them (maker_signed, launch_trusted).
//
// No library of the maker can be loaded on this platform. A library that passes the gate is
// represented by a maker_library object, and the base library's trust question is answered
// by the built-in verifier. The maker's self-protection driver does not exist here, so the
// gate has no "protected process" shortcut; nor can a library be loaded already by other
// means, so the recorded outcome of the gate is the only earlier load there is.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/path_variables.h"
#include "modules/signatures.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace os {
namespace {

// One per library: the first caller runs the gate under the slot's lock and records the
// outcome; later callers read it.
struct library_slot {
  std::mutex lock;
  bool tried = false;
  std::unique_ptr<maker_library> library;
};

struct library_table {
  std::mutex lock;
  std::map<std::u16string, std::unique_ptr<library_slot>> slots;
  // Slots forgotten by forget_maker_libraries: kept, so that no pointer handed out dangles.
  std::vector<std::unique_ptr<library_slot>> retired;
};

library_table& table() {
  static library_table instance;
  return instance;
}

// A library is known by its file name, without regard to ASCII case.
std::u16string library_name(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return name;
}

library_slot& slot_of(const std::u16string& path) {
  library_table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::unique_ptr<library_slot>& slot = t.slots[library_name(path)];
  if (!slot) slot = std::make_unique<library_slot>();
  return *slot;
}

// The gate's check: the file verifies, and not by the resource signature alone (that older
// form is too weak to let code in).
std::unique_ptr<maker_library> admit(const std::u16string& path) {
  const file_verdict verdict = verify_file(path);
  if (!verdict.verifies() || verdict.kind == kKindResource) return nullptr;
  return std::make_unique<maker_library>(path);
}

bool file_exists(const std::u16string& path) {
  std::string narrow;
  platform::wide_to_narrow(path, platform::ansi_code_page(), narrow);
  return !narrow.empty() && platform::path_exists(narrow);
}

bool is_full_path(const std::u16string& path) {
  if (path.size() < 2 || path[1] != u':') return false;
  const char16_t drive = path[0];
  return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
}

// The kind the base library reports for a verdict: one kind for every certificate-entry
// scheme.
int base_library_kind(int kind) {
  if (kind >= kKindEntryScheme1 && kind <= kKindEntryScheme3) return 1;
  return kind;
}

}  // namespace

const maker_library* load_maker_library(const std::u16string& path) {
  library_slot& slot = slot_of(path);
  std::lock_guard<std::mutex> guard(slot.lock);
  if (!slot.tried) {
    slot.tried = true;
    slot.library = admit(path);
  }
  return slot.library.get();
}

const maker_library* loaded_maker_library(const std::u16string& path) {
  library_slot& slot = slot_of(path);
  std::lock_guard<std::mutex> guard(slot.lock);
  return slot.library.get();
}

void forget_maker_libraries() {
  library_table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto& [name, slot] : t.slots) t.retired.push_back(std::move(slot));
  t.slots.clear();
}

base_library_verdict ask_base_library(const maker_library&, const std::u16string& path) {
  const file_verdict verdict = verify_file(path);
  if (!verdict.verifies()) return {};
  return {true, base_library_kind(verdict.kind)};
}

bool maker_signed(const std::u16string& path) {
  if (!file_exists(path)) return false;
  if (const maker_library* base = load_maker_library(tarnsafe_file(u"TarnBase.dll")))
    return ask_base_library(*base, path).trusted;
  return verify_file(path).verifies();
}

bool launch_trusted(const std::u16string& path) {
  const std::u16string base_path = tarnsafe_file(u"TarnBase.dll");
  if (!is_full_path(base_path)) return false;
  const maker_library* base = load_maker_library(base_path);
  if (!base) return false;
  const base_library_verdict verdict = ask_base_library(*base, path);
  return verdict.trusted && verdict.kind != kKindResource;
}

}  // namespace os
