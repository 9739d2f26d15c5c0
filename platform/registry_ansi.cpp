// The registry's ANSI entry points, the same over both backends: each converts names from the
// ANSI code page to UTF-8 and string data between the ANSI code page and the stored UTF-16,
// then calls the backend's UTF-8 functions.
#include "platform/registry_ansi.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace platform {

// Only these three types hold text, converted between stored UTF-16 and the ANSI code page; data
// of any other type passes through byte for byte.
bool is_string_type(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

std::string ansi_from_stored(const std::string& stored) {
  // An odd trailing byte is dropped: 5 stored bytes give 2 UTF-16 units.
  std::u16string wide(stored.size() / 2, u'\0');
  std::memcpy(wide.data(), stored.data(), wide.size() * 2);
  std::string out;
  wide_to_narrow(wide, ansi_code_page(), out);
  return out;
}

std::string stored_from_ansi(const std::string& ansi) {
  std::u16string wide;
  narrow_to_wide(ansi, ansi_code_page(), wide);
  // Each UTF-16 unit becomes two bytes in the host's byte order.
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

long copy_enum_name(const std::string& ansi_name, char* buffer, uint32_t* length) {
  if (!length) return kErrorInvalidParameter;
  // A null buffer, or one without room for the terminator, gets the length without it: a
  // 5-character name with *length 5 gives kErrorMoreData and *length 5.
  if (!buffer || *length < ansi_name.size() + 1) {
    *length = static_cast<uint32_t>(ansi_name.size());
    return kErrorMoreData;
  }
  std::memcpy(buffer, ansi_name.c_str(), ansi_name.size() + 1);
  *length = static_cast<uint32_t>(ansi_name.size());
  return kErrorSuccess;
}

long copy_enum_value(const std::string& ansi_name, uint32_t stored_type, const std::string& stored,
                     char* name, uint32_t* name_length, uint32_t* type, void* data,
                     uint32_t* data_size) {
  // The name is copied first, so a short name buffer fails before type or data is touched.
  if (long rc = copy_enum_name(ansi_name, name, name_length); rc != kErrorSuccess) return rc;
  if (type) *type = stored_type;
  const std::string bytes = is_string_type(stored_type) ? ansi_from_stored(stored) : stored;
  if (data_size) {
    // With a null data pointer only the size is reported; a null data_size skips the data
    // altogether.
    if (data && *data_size < bytes.size()) {
      *data_size = static_cast<uint32_t>(bytes.size());
      return kErrorMoreData;
    }
    if (data) std::memcpy(data, bytes.data(), bytes.size());
    *data_size = static_cast<uint32_t>(bytes.size());
  }
  return kErrorSuccess;
}

// Names go from the ANSI code page to UTF-8 and the backend's result is returned unchanged, as in
// the other key and delete calls below.
long reg_open_key(const reg_key& parent, const std::string& subkey, uint32_t access,
                  reg_key& result) {
  return reg_open_key_utf8(parent, ansi_to_utf8(subkey), access, result);
}

long reg_create_key(const reg_key& parent, const std::string& subkey, uint32_t access,
                    reg_key& result, bool* created) {
  return reg_create_key_utf8(parent, ansi_to_utf8(subkey), access, result, created);
}

long reg_query_value(const reg_key& key, const std::string& name, uint32_t* type, void* data,
                     uint32_t* size) {
  // A size without data asks for the needed size; data without a size cannot be bounded.
  if (data && !size) return kErrorInvalidParameter;
  uint32_t stored_type = 0;
  std::string stored;
  const long rc = reg_get_value_raw(key, ansi_to_utf8(name), stored_type, stored);
  if (rc != kErrorSuccess) return rc;
  // Sizes are those of the converted bytes, not the stored ones: two ASCII characters stored as 4
  // UTF-16 bytes report 2.
  const std::string bytes = is_string_type(stored_type) ? ansi_from_stored(stored) : stored;
  if (type) *type = stored_type;
  if (!size) return kErrorSuccess;
  const uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (!data) {
    *size = needed;
    return kErrorSuccess;
  }
  // On kErrorMoreData nothing is copied and *size tells how much to retry with.
  if (*size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return kErrorSuccess;
}

long reg_set_value(const reg_key& key, const std::string& name, uint32_t type, const void* data,
                   uint32_t size) {
  // Null data with size 0 stores an empty value of the given type.
  if (!data && size > 0) return kErrorInvalidParameter;
  const std::string bytes = data ? std::string(static_cast<const char*>(data), size) : "";
  return reg_set_value_raw(key, ansi_to_utf8(name), type,
                           is_string_type(type) ? stored_from_ansi(bytes) : bytes);
}

long reg_delete_value(const reg_key& key, const std::string& name) {
  return reg_delete_value_utf8(key, ansi_to_utf8(name));
}

long reg_delete_key(const reg_key& parent, const std::string& subkey, uint32_t access) {
  return reg_delete_key_utf8(parent, ansi_to_utf8(subkey), access);
}

}  // namespace platform
