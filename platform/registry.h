// The registry, with the calls and status codes of the Windows registry functions
// (advapi32). On Windows these are the system's own calls (RegOpenKeyExW and its kin); the
// store, its problems and transactions below belong to the emulated machine, and there each
// write stands on its own.
//
// On the emulated machine HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are kept in an SQLite store in
// the machine root; HKEY_CLASSES_ROOT is the merged view of HKCU\Software\Classes over
// HKLM\SOFTWARE\Classes. The program is a 32-bit process: on a 64-bit machine it sees the 32-bit
// view by default, where HKLM\SOFTWARE (but for the keys Windows shares between the views) is
// redirected to HKLM\SOFTWARE\WOW6432Node, and the COM class keys to Classes\Wow6432Node. Key and
// value names are compared without case. Several processes and threads may use one store at once;
// every call is one all-or-nothing transaction unless a reg_transaction groups several.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Status codes (Windows error numbers).
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorPathNotFound = 3;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorBadPathname = 161;
inline constexpr long kErrorMoreData = 234;
inline constexpr long kErrorNoMoreItems = 259;
inline constexpr long kErrorRegistryIoFailed = 1016;
inline constexpr long kErrorKeyDeleted = 1018;

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegDwordBigEndian = 5;
inline constexpr uint32_t kRegLink = 6;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// Access rights and view flags (samDesired).
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr uint32_t kKeyWow64_32Key = 0x0200;
inline constexpr uint32_t kDelete = 0x10000;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// Longest key name component and value name, in characters.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
// Deepest key path below a root key, in names. Deeper paths are refused with 87
// (ERROR_INVALID_PARAMETER), as over-long names are.
inline constexpr size_t kMaxKeyDepth = 512;

enum class reg_root { classes_root, current_user, local_machine };

// "HKCU" / "HKEY_CURRENT_USER", "HKLM" / "HKEY_LOCAL_MACHINE", "HKCR" / "HKEY_CLASSES_ROOT",
// compared without case.
std::optional<reg_root> reg_root_from_name(std::string_view name);
const char* reg_root_name(reg_root root);  // "HKEY_CURRENT_USER" and so on

struct reg_key_state;

// An open key (HKEY). Copies share the key; it is closed when the last copy goes.
class reg_key {
 public:
  reg_key() = default;
  // A predefined root key (HKEY_CURRENT_USER and so on), in the process's default view.
  static reg_key predefined(reg_root root);
  bool is_open() const { return state_ != nullptr; }
  void close() { state_.reset(); }  // RegCloseKey

  // The key's full name, such as "HKEY_LOCAL_MACHINE\SOFTWARE\Example" (UTF-8).
  std::string name() const;

  std::shared_ptr<const reg_key_state> state_;
};

// Names and string data of the calls below are in the ANSI code page, as with the Windows
// "A" functions. The data of REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ values is stored in
// UTF-16 and converted on the way in and out.

// RegOpenKeyEx. 0, 2 when the key does not exist, 5 without the rights asked for.
long reg_open_key(const reg_key& parent, const std::string& subkey, uint32_t access,
                  reg_key& result);

// RegCreateKeyEx: opens the key, creating it and every missing parent first.
long reg_create_key(const reg_key& parent, const std::string& subkey, uint32_t access,
                    reg_key& result, bool* created = nullptr);

// RegQueryValueEx. With no data buffer the size needed is reported; with a buffer smaller than
// the value, *size becomes the size needed and the result is 234 (ERROR_MORE_DATA).
long reg_query_value(const reg_key& key, const std::string& name, uint32_t* type, void* data,
                     uint32_t* size);

// RegSetValueEx. An empty name is the key's default value.
long reg_set_value(const reg_key& key, const std::string& name, uint32_t type, const void* data,
                   uint32_t size);

// RegDeleteValue.
long reg_delete_value(const reg_key& key, const std::string& name);

// RegDeleteKeyEx (RegDeleteKey when `access` holds no view flag: the parent's view). A key
// that has subkeys is not deleted (5, ERROR_ACCESS_DENIED); an empty subkey names the parent.
long reg_delete_key(const reg_key& parent, const std::string& subkey, uint32_t access = 0);

struct reg_key_info {
  uint32_t subkeys = 0;
  uint32_t max_subkey_length = 0;  // characters
  uint32_t values = 0;
  uint32_t max_value_name_length = 0;  // characters
  uint32_t max_value_data = 0;         // bytes
};

// RegQueryInfoKey.
long reg_query_info_key(const reg_key& key, reg_key_info& info);

// RegEnumKeyEx: subkey names in alphabetical order. *name_length is the buffer size in
// characters (room for the terminating zero included) and becomes the name's length; a
// buffer too small gives 234. 259 (ERROR_NO_MORE_ITEMS) past the last subkey.
long reg_enum_key(const reg_key& key, uint32_t index, char* name, uint32_t* name_length);

// RegEnumValue: values in the order they were first written.
long reg_enum_value(const reg_key& key, uint32_t index, char* name, uint32_t* name_length,
                    uint32_t* type, void* data, uint32_t* data_size);

// The same operations on UTF-8 names with the data as stored (UTF-16LE for the string types),
// as the "W" functions exchange it. Used by .reg files and tools.
long reg_open_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access,
                       reg_key& result);
long reg_create_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access,
                         reg_key& result, bool* created = nullptr);
long reg_delete_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access = 0);
long reg_get_value_raw(const reg_key& key, const std::string& name, uint32_t& type,
                       std::string& data);
long reg_set_value_raw(const reg_key& key, const std::string& name, uint32_t type,
                       const std::string& data);
long reg_delete_value_utf8(const reg_key& key, const std::string& name);

struct reg_value_entry {
  std::string name;  // UTF-8
  uint32_t type = kRegNone;
  std::string data;  // as stored
};
long reg_subkey_names(const reg_key& key, std::vector<std::string>& names);  // UTF-8, sorted
long reg_values(const reg_key& key, std::vector<reg_value_entry>& values);

// RegDeleteTree: deletes subkey with everything below it; an empty subkey empties the parent
// (its subkeys and values) but keeps it.
long reg_delete_tree(const reg_key& parent, const std::string& subkey_utf8);

// Groups the registry writes of the calling thread into one transaction: all of them are kept
// on commit, none of them when the object goes without commit (or the process dies). While it
// lives, other threads of the process wait for the store.
class reg_transaction {
 public:
  reg_transaction();
  ~reg_transaction();
  reg_transaction(const reg_transaction&) = delete;
  reg_transaction& operator=(const reg_transaction&) = delete;

  long status() const { return status_; }  // 0 when the transaction began
  long commit();

 private:
  long status_;
  bool active_ = false;
};

// Text conversion helpers for string values.
std::string utf16_bytes_from_utf8(const std::string& utf8);   // no terminator added
std::string utf8_from_utf16_bytes(const std::string& bytes);  // stops at nothing: keeps zeros

// Host path of the store file.
std::string registry_store_path();

// What last went wrong with the store, for a person to act on: "the registry store PATH is
// damaged ...", "... is not a registry store", "... is locked by another process", "...
// cannot be written ...". Calls that failed on the store return 1016
// (ERROR_REGISTRY_IO_FAILED); empty when no store operation has failed.
std::string registry_store_problem();

}  // namespace platform
