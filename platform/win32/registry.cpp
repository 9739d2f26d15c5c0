// The registry of the system (advapi32), with its own status codes. The narrow-name calls
// take the ANSI code page and the _utf8 calls UTF-8; string data is converted as the "A"
// functions convert it.
#include "platform/registry.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "platform/registry_ansi.h"
#include "platform/text.h"
#include "platform/win32/wide.h"

namespace platform {

// Shared by copies of reg_key. Predefined roots are not owned, so their handles are never closed
// here.
struct reg_key_state {
  HKEY handle = nullptr;
  bool owned = false;  // opened here, so closed here
  // Only the WOW64 view bits are kept, and children opened without a view inherit them.
  uint32_t view = 0;   // the view flags the key was opened with
  std::string name;    // full name, UTF-8
  ~reg_key_state() {
    if (owned) RegCloseKey(handle);
  }
};

namespace {

using win32::utf8_from_wide;
using win32::wide_from_utf8;

constexpr uint32_t kViewFlags = kKeyWow64_32Key | kKeyWow64_64Key;

HKEY root_handle(reg_root root) {
  switch (root) {
    case reg_root::classes_root:
      return HKEY_CLASSES_ROOT;
    case reg_root::current_user:
      return HKEY_CURRENT_USER;
    case reg_root::local_machine:
      return HKEY_LOCAL_MACHINE;
  }
  return nullptr;
}

// The access asked for, in the parent's view when it names none.
uint32_t with_view(uint32_t access, const reg_key& parent) {
  // For example, a parent opened with kKeyWow64_32Key and an access of plain read rights gives
  // those rights plus kKeyWow64_32Key. An access that names a view keeps its own.
  return (access & kViewFlags) ? access : access | parent.state_->view;
}

long open_or_create(const reg_key& parent, const std::string& subkey_utf8, uint32_t access,
                    reg_key& result, bool create, bool* created) {
  // The result is reset first, so any failure leaves it closed and *created false.
  result = reg_key();
  if (created) *created = false;
  if (!parent.is_open()) return kErrorInvalidHandle;
  const uint32_t rights = with_view(access, parent);
  const std::wstring subkey = wide_from_utf8(subkey_utf8);
  HKEY handle = nullptr;
  LSTATUS rc;
  if (create) {
    DWORD disposition = 0;
    rc = RegCreateKeyExW(parent.state_->handle, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         rights, nullptr, &handle, &disposition);
    // created is true only for a new key; an existing key opened by create gives false.
    if (rc == ERROR_SUCCESS && created) *created = disposition == REG_CREATED_NEW_KEY;
  } else {
    rc = RegOpenKeyExW(parent.state_->handle, subkey.c_str(), 0, rights, &handle);
  }
  if (rc != ERROR_SUCCESS) return rc;
  auto state = std::make_shared<reg_key_state>();
  state->handle = handle;
  state->owned = true;
  state->view = rights & kViewFlags;
  state->name = parent.state_->name;
  // The name is the parent's name followed by each component of the subkey, as
  // split_path_components gives them, each after a backslash.
  for (const std::string& part : split_path_components(subkey_utf8)) state->name += "\\" + part;
  result.state_ = state;
  return ERROR_SUCCESS;
}

// RegQueryValueExW into a buffer that grows until the value fits.
long query_raw(HKEY key, const std::wstring& name, uint32_t& type, std::string& data) {
  DWORD size = 0, kind = 0;
  // The first call has no buffer and only asks for the size.
  LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &kind, nullptr, &size);
  // The read is retried while the value grows between calls. After the size query, at most ten
  // reads are made (attempts 0 to 9) before the last status is returned.
  for (int attempt = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++attempt) {
    data.assign(size, '\0');
    DWORD got = size;
    rc = RegQueryValueExW(key, name.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(data.data()),
                          &got);
    if (rc == ERROR_SUCCESS) {
      // std::min keeps the length within the buffer even if the reported size exceeds it.
      data.resize(std::min<DWORD>(got, size));
      type = kind;
      return ERROR_SUCCESS;
    }
    if (rc != ERROR_MORE_DATA || attempt > 8) break;  // the value keeps growing: give up
    size = got;
  }
  return rc;
}

long enum_key_name(HKEY key, DWORD index, std::wstring& name) {
  wchar_t buffer[kMaxKeyNameLength + 1];
  DWORD length = kMaxKeyNameLength + 1;
  const LSTATUS rc = RegEnumKeyExW(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (rc == ERROR_SUCCESS) name.assign(buffer, length);
  return rc;
}

long enum_value_raw(HKEY key, DWORD index, std::wstring& name, uint32_t& type, std::string& data) {
  std::wstring buffer(kMaxValueNameLength + 1, L'\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  DWORD kind = 0, size = 0;
  // The first call learns only the name. The data is then read by that name through query_raw, so
  // it reflects the value at the moment of that second read.
  LSTATUS rc = RegEnumValueW(key, index, buffer.data(), &length, nullptr, &kind, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  name.assign(buffer.data(), length);
  return query_raw(key, name, type, data);
}

}  // namespace

// The handle is not owned and the view is 0, so children opened from a root use the default view
// unless their access names one.
reg_key reg_key::predefined(reg_root root) {
  auto state = std::make_shared<reg_key_state>();
  state->handle = root_handle(root);
  state->name = reg_root_name(root);
  reg_key key;
  key.state_ = state;
  return key;
}

std::string reg_key::name() const {
  return state_ ? state_->name : std::string();
}

std::string registry_store_path() {
  return {};  // the system keeps the registry
}

std::string registry_store_problem() {
  return {};
}

long reg_open_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access,
                       reg_key& result) {
  return open_or_create(parent, subkey, access, result, false, nullptr);
}

long reg_create_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access,
                         reg_key& result, bool* created) {
  return open_or_create(parent, subkey, access, result, true, created);
}

long reg_get_value_raw(const reg_key& key, const std::string& name, uint32_t& type,
                       std::string& data) {
  if (!key.is_open()) return kErrorInvalidHandle;
  return query_raw(key.state_->handle, wide_from_utf8(name), type, data);
}

long reg_set_value_raw(const reg_key& key, const std::string& name, uint32_t type,
                       const std::string& data) {
  if (!key.is_open()) return kErrorInvalidHandle;
  return RegSetValueExW(key.state_->handle, wide_from_utf8(name).c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
}

long reg_delete_value_utf8(const reg_key& key, const std::string& name) {
  if (!key.is_open()) return kErrorInvalidHandle;
  return RegDeleteValueW(key.state_->handle, wide_from_utf8(name).c_str());
}

long reg_delete_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access) {
  if (!parent.is_open()) return kErrorInvalidHandle;
  // The parent's view is used when the access names none, as when opening.
  const uint32_t view = with_view(access, parent) & kViewFlags;
  return RegDeleteKeyExW(parent.state_->handle, wide_from_utf8(subkey).c_str(), view, 0);
}

// The subkey is opened with full access and RegDeleteTreeW empties it. The handle is then closed
// and the subkey itself is deleted from the parent.
long reg_delete_tree(const reg_key& parent, const std::string& subkey_utf8) {
  reg_key target;
  if (long rc = reg_open_key_utf8(parent, subkey_utf8, kKeyAllAccess, target); rc != kErrorSuccess)
    return rc;
  if (long rc = RegDeleteTreeW(target.state_->handle, nullptr); rc != kErrorSuccess) return rc;
  if (subkey_utf8.empty()) return kErrorSuccess;  // an empty subkey empties the parent
  target.close();
  return reg_delete_key_utf8(parent, subkey_utf8, 0);
}

long reg_subkey_names(const reg_key& key, std::vector<std::string>& names) {
  names.clear();
  if (!key.is_open()) return kErrorInvalidHandle;
  for (DWORD index = 0;; ++index) {
    std::wstring name;
    const long rc = enum_key_name(key.state_->handle, index, name);
    if (rc == kErrorNoMoreItems) break;
    // Any other error returns with the names gathered so far left in the vector.
    if (rc != kErrorSuccess) return rc;
    names.push_back(utf8_from_wide(name));
  }
  // The order is by case-folded name, not the order in which the system enumerates keys.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return fold_case(a) < fold_case(b); });
  return kErrorSuccess;
}

long reg_values(const reg_key& key, std::vector<reg_value_entry>& values) {
  values.clear();
  if (!key.is_open()) return kErrorInvalidHandle;
  for (DWORD index = 0;; ++index) {
    std::wstring name;
    reg_value_entry entry;
    // Values keep the system's enumeration order and are not sorted.
    const long rc = enum_value_raw(key.state_->handle, index, name, entry.type, entry.data);
    if (rc == kErrorNoMoreItems) break;
    if (rc != kErrorSuccess) return rc;
    entry.name = utf8_from_wide(name);
    values.push_back(std::move(entry));
  }
  return kErrorSuccess;
}

long reg_query_info_key(const reg_key& key, reg_key_info& info) {
  // info is reset first, so a failure leaves it zeroed.
  info = reg_key_info{};
  if (!key.is_open()) return kErrorInvalidHandle;
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_value_name = 0, max_value_data = 0;
  const LSTATUS rc =
      RegQueryInfoKeyW(key.state_->handle, nullptr, nullptr, nullptr, &subkeys, &max_subkey,
                       nullptr, &values, &max_value_name, &max_value_data, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  info.subkeys = subkeys;
  info.max_subkey_length = max_subkey;
  info.values = values;
  info.max_value_name_length = max_value_name;
  info.max_value_data = max_value_data;
  return kErrorSuccess;
}

long reg_enum_key(const reg_key& key, uint32_t index, char* name, uint32_t* name_length) {
  if (!key.is_open()) return kErrorInvalidHandle;
  std::wstring wide;
  const long rc = enum_key_name(key.state_->handle, index, wide);
  if (rc != kErrorSuccess) return rc;
  // The narrow name uses the ANSI code page before copy_enum_name fills the caller's buffer.
  return copy_enum_name(win32::ansi_from_wide(wide), name, name_length);
}

long reg_enum_value(const reg_key& key, uint32_t index, char* name, uint32_t* name_length,
                    uint32_t* type, void* data, uint32_t* data_size) {
  if (!key.is_open()) return kErrorInvalidHandle;
  std::wstring wide;
  uint32_t stored_type = 0;
  std::string stored;
  const long rc = enum_value_raw(key.state_->handle, index, wide, stored_type, stored);
  if (rc != kErrorSuccess) return rc;
  return copy_enum_value(win32::ansi_from_wide(wide), stored_type, stored, name, name_length, type,
                         data, data_size);
}

// The system's registry has no transactions the program could rely on everywhere: each write
// stands on its own.
reg_transaction::reg_transaction() : status_(kErrorSuccess) {}

reg_transaction::~reg_transaction() = default;

// There is nothing to commit, because every write was already applied when it was made.
long reg_transaction::commit() {
  return kErrorSuccess;
}

}  // namespace platform
