#include "modules/mid.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace os {
namespace {

// Member ids are the positions in this table plus one. Each member reads one value of
// HKLM\SOFTWARE\TarnSafe\RezeRa (in the program's own view) into a buffer of a fixed number
// of UTF-16 characters, one of which is always left for the terminating zero.
struct identity_member {
  const char* name;
  size_t buffer_characters;
};

const identity_member kMembers[] = {
    {"mid", 200},  // 1
    {"m2", 100},   // 2
};

constexpr const char* kIdentityKey = "SOFTWARE\\TarnSafe\\RezeRa";

// The value as text, or "" when the key or the value is missing, or the value does not fit
// the member's buffer. The value's type is not looked at: its bytes are read as UTF-16.
std::string identity_text(const identity_member& member) {
  platform::reg_key key;
  if (platform::reg_open_key(platform::reg_key::predefined(platform::reg_root::local_machine),
                             kIdentityKey, platform::kKeyQueryValue,
                             key) != platform::kErrorSuccess)
    return {};
  uint32_t type = platform::kRegNone;
  std::string data;
  if (platform::reg_get_value_raw(key, member.name, type, data) != platform::kErrorSuccess)
    return {};
  const size_t room = (member.buffer_characters - 1) * sizeof(char16_t);
  if (data.size() > room) return {};
  std::u16string wide(member.buffer_characters, u'\0');
  std::memcpy(wide.data(), data.data(), data.size());
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  std::string utf8;
  if (!platform::wide_to_narrow(wide, platform::kCodePageUtf8, utf8)) return {};
  return utf8;
}

}  // namespace

int32_t CObjMid::GetMethodId(const char* name) {
  if (!name) return kNoMethod;
  for (size_t i = 0; i < std::size(kMembers); ++i)
    if (platform::iequals_ascii(name, kMembers[i].name)) return static_cast<int32_t>(i + 1);
  return kNoMethod;
}

int CObjMid::GetProperty(int32_t id, value_ref& result) {
  if (id < 1 || static_cast<size_t>(id) > std::size(kMembers)) return 0;
  try {
    const std::string text = identity_text(kMembers[id - 1]);
    if (!text.empty()) result = text_value(text.c_str());
  } catch (...) {
  }
  return 1;
}

}  // namespace os
