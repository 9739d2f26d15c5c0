#include "modules/registry.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/arguments.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

// Method ids are the positions in this table plus one. Every method takes the root and the
// key first and may end with "64key"; writes and deletions give the registry's status code.
const char* const kMethodNames[] = {
    "read",          // 1: root, key, name -> the value by its type and size
    "writedw",       // 2: root, key, name, number -> status; REG_DWORD of the low 32 bits
    "writestr",      // 3: root, key, name, text -> status; REG_SZ
    "delvalue",      // 4: root, key, name -> status
    "delkey",        // 5: root, key, subkey -> status; a key with subkeys is kept
    "create",        // 6: root, key -> status; missing parents are created too
    "write_binary",  // 7: root, key, name, stream -> status; REG_BINARY
    "enumkey",       // 8: root, key -> table of subkey names
    "enumvalue",     // 9: root, key -> table of value names
    "enumkv",        // 10: root, key -> subkey names and value names, to two names only
    "write",         // 11: root, key, name, value -> status; the value's kind picks the type
    "writeqw",       // 12: root, key, name, integer -> status as ui8; REG_QWORD
};

enum method_id : int32_t {
  kRead = 1,
  kWriteDword,
  kWriteString,
  kDeleteValue,
  kDeleteKey,
  kCreate,
  kWriteBinary,
  kEnumKey,
  kEnumValue,
  kEnumKeysAndValues,
  kWrite,
  kWriteQword,
};

using platform::kErrorSuccess;
using platform::reg_key;

using argument_texts = std::vector<std::string>;

argument_texts texts_of(const char* const* args, int argc) {
  argument_texts texts;
  for (int i = 0; i < argc; ++i) texts.emplace_back(argument_text(args, argc, i));
  return texts;
}

argument_texts texts_of(const value_ref* args, int argc) {
  argument_texts texts;
  for (int i = 0; i < argc; ++i) texts.push_back(to_text(args[i]));
  return texts;
}

// Where a call goes. The first argument names the root: "HKCU" or "HKEY_CURRENT_USER",
// "HKLM" or "HKEY_LOCAL_MACHINE", "HKCR" or "HKEY_CLASSES_ROOT", in any case; the second is
// the key below it. When more than the `required` arguments are given and the last reads
// "64key" (any case), the key is opened in the 64-bit view; any other extra text is ignored.
struct key_target {
  platform::reg_root root;
  std::string path;
  uint32_t view = 0;
};

std::optional<key_target> target_of(const argument_texts& args, size_t required) {
  if (args.size() < required || required < 2) return std::nullopt;
  const std::optional<platform::reg_root> root = platform::reg_root_from_name(args[0]);
  if (!root) return std::nullopt;
  key_target target{*root, args[1]};
  if (args.size() > required && platform::iequals_ascii(args.back(), "64key"))
    target.view = platform::kKeyWow64_64Key;
  return target;
}

long open_key(const key_target& target, uint32_t access, reg_key& key) {
  return platform::reg_open_key(reg_key::predefined(target.root), target.path, access | target.view,
                                key);
}

uint64_t little_endian(const unsigned char* bytes, size_t count) {
  uint64_t n = 0;
  for (size_t i = count; i-- > 0;) n = (n << 8) | bytes[i];
  return n;
}

void put_little_endian(uint64_t n, unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i, n >>= 8) bytes[i] = static_cast<unsigned char>(n & 0xFF);
}

value_ref stream_value(std::unique_ptr<varstream> stream) {
  value_ref v = new_value();
  v->set_stream(stream.release());
  return v;
}

value_ref table_value(varobject*& table) {
  value_ref v = new_value();
  table = new varobject();
  v->set_object(table);
  return v;
}

// ---- reading ----------------------------------------------------------------------------
// A value is first queried into a buffer of four bytes. What fits is read by its type: a
// DWORD as an unsigned number, a string as detected text (so "12" becomes a number), binary
// data as a stream. What does not fit is read again at its full size: strings as plain text
// up to their first zero (so a multi-string shows its first string), binary data as a stream,
// a QWORD as an unsigned number. Every other type, and every failure, gives nothing.

constexpr uint32_t kFirstQuerySize = 4;

value_ref small_value(uint32_t type, const unsigned char* data, uint32_t size) {
  switch (type) {
    case platform::kRegDword:
      return i8_value(static_cast<int64_t>(little_endian(data, kFirstQuerySize)));
    case platform::kRegSz: {
      const char* text = reinterpret_cast<const char*>(data);
      return text[0] ? text_value(text) : raw_text_value("");
    }
    case platform::kRegBinary: {
      auto stream = std::make_unique<varstream>();
      if (size > 0 && stream->append(data, size) != size) return {};
      return stream_value(std::move(stream));
    }
    default:
      return {};
  }
}

value_ref large_value(const reg_key& key, const std::string& name, uint32_t type, uint32_t size) {
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
    case platform::kRegMultiSz: {
      std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
      uint32_t got = size;
      if (platform::reg_query_value(key, name, nullptr, text.data(), &got) != kErrorSuccess)
        return {};
      return raw_text_value(text.data());
    }
    case platform::kRegBinary: {
      auto stream = std::make_unique<varstream>();
      if (stream->reserve(size) < size) return {};
      uint32_t got = size;
      if (platform::reg_query_value(key, name, nullptr, stream->data(), &got) != kErrorSuccess)
        return {};
      stream->set_length(got);
      return stream_value(std::move(stream));
    }
    case platform::kRegQword: {
      unsigned char bytes[8] = {};
      uint32_t got = sizeof bytes;
      if (platform::reg_query_value(key, name, nullptr, bytes, &got) != kErrorSuccess) return {};
      return ui8_value(little_endian(bytes, sizeof bytes));
    }
    default:
      return {};
  }
}

value_ref read_value(const reg_key& key, const std::string& name) {
  uint32_t type = platform::kRegNone;
  // One zero byte past the queried four ends a string stored without its terminator.
  unsigned char first[kFirstQuerySize + 1] = {};
  uint32_t size = kFirstQuerySize;
  const long rc = platform::reg_query_value(key, name, &type, first, &size);
  if (rc == kErrorSuccess) return small_value(type, first, size);
  if (rc == platform::kErrorMoreData) return large_value(key, name, type, size);
  return {};
}

void read(const argument_texts& args, value_ref& result) {
  const std::optional<key_target> target = target_of(args, 3);
  reg_key key;
  if (!target || open_key(*target, platform::kKeyRead, key) != kErrorSuccess) return;
  if (value_ref value = read_value(key, args[2])) result = value;
}

// ---- writing and deleting ---------------------------------------------------------------
// Writes open the key with write access and never create it: a key that cannot be opened
// gives no status at all.

std::optional<long> set_value(const key_target& target, const std::string& name, uint32_t type,
                              const void* data, uint32_t size) {
  reg_key key;
  if (open_key(target, platform::kKeyWrite, key) != kErrorSuccess) return std::nullopt;
  return platform::reg_set_value(key, name, type, data, size);
}

std::optional<long> set_dword(const key_target& target, const std::string& name, uint64_t n) {
  unsigned char bytes[4];
  put_little_endian(n, bytes, sizeof bytes);
  return set_value(target, name, platform::kRegDword, bytes, sizeof bytes);
}

std::optional<long> set_string(const key_target& target, const std::string& name,
                               const std::string& text) {
  // The text up to its first zero, with the terminating zero.
  const size_t length = std::strlen(text.c_str());
  return set_value(target, name, platform::kRegSz, text.c_str(), static_cast<uint32_t>(length + 1));
}

std::optional<long> set_binary(const key_target& target, const std::string& name,
                               const varstream& stream) {
  return set_value(target, name, platform::kRegBinary, stream.data(), stream.length());
}

void store_status(std::optional<long> status, value_ref& result) {
  if (status) result = i8_value(*status);
}

void write_dword(const argument_texts& args, value_ref& result) {
  if (const std::optional<key_target> target = target_of(args, 4))
    store_status(set_dword(*target, args[2], static_cast<uint64_t>(read_integer(args[3].c_str()))),
                 result);
}

void write_string(const argument_texts& args, value_ref& result) {
  if (const std::optional<key_target> target = target_of(args, 4))
    store_status(set_string(*target, args[2], args[3]), result);
}

// The value name of `write` and `writeqw`: a name that is not a string is the default value.
std::string value_name(const value_ref& name, const std::string& text) {
  return name && name->is_string() ? text : std::string();
}

// `write`: an integer becomes a DWORD, a string a REG_SZ, a stream binary data; any other kind
// writes nothing.
void write_by_kind(const value_ref* args, const argument_texts& texts, value_ref& result) {
  const std::optional<key_target> target = target_of(texts, 4);
  if (!target || !args[3]) return;
  const std::string name = value_name(args[2], texts[2]);
  const _variant_& value = *args[3];
  if (value.is_i8() || value.is_ui8())
    store_status(set_dword(*target, name, value.to_ui8()), result);
  else if (value.is_string())
    store_status(set_string(*target, name, texts[3]), result);
  else if (value.is_stream())
    store_status(set_binary(*target, name, *value.stream_ptr()), result);
}

void write_qword(const value_ref* args, const argument_texts& texts, value_ref& result) {
  const std::optional<key_target> target = target_of(texts, 4);
  if (!target || !args[3] || !(args[3]->is_i8() || args[3]->is_ui8())) return;
  unsigned char bytes[8];
  put_little_endian(args[3]->to_ui8(), bytes, sizeof bytes);
  const std::optional<long> status =
      set_value(*target, value_name(args[2], texts[2]), platform::kRegQword, bytes, sizeof bytes);
  if (status) result = ui8_value(static_cast<uint64_t>(*status));
}

void write_binary(const value_ref* args, const argument_texts& texts, value_ref& result) {
  const std::optional<key_target> target = target_of(texts, 4);
  if (!target || !args[3] || !args[3]->is_stream()) return;
  store_status(set_binary(*target, texts[2], *args[3]->stream_ptr()), result);
}

void delete_value(const argument_texts& args, value_ref& result) {
  const std::optional<key_target> target = target_of(args, 3);
  reg_key key;
  if (!target || open_key(*target, platform::kKeyAllAccess, key) != kErrorSuccess) return;
  result = i8_value(platform::reg_delete_value(key, args[2]));
}

// The subkey is deleted in the view its parent was opened in, and only when it has no
// subkeys of its own.
void delete_key(const argument_texts& args, value_ref& result) {
  const std::optional<key_target> target = target_of(args, 3);
  reg_key key;
  if (!target || open_key(*target, platform::kKeyWrite, key) != kErrorSuccess) return;
  result = i8_value(platform::reg_delete_key(key, args[2]));
}

void create(const argument_texts& args, value_ref& result) {
  const std::optional<key_target> target = target_of(args, 2);
  if (!target) {
    // Only a caller that prepared no result value at all is told the path was not found.
    if (!result) result = i8_value(platform::kErrorPathNotFound);
    return;
  }
  reg_key key;
  result = i8_value(platform::reg_create_key(reg_key::predefined(target->root), target->path,
                                             platform::kKeyAllAccess | target->view, key));
}

// ---- enumerating ------------------------------------------------------------------------
// The tables are made before anything else, so a call always gives tables, empty when the
// root is unknown or the key cannot be opened. Names are appended without keys, in the
// registry's order (subkeys sorted, values as first written), as detected text.

void list_names(const argument_texts& args, varobject* subkeys, varobject* values) {
  const std::optional<key_target> target = target_of(args, 2);
  reg_key key;
  if (!target || open_key(*target, platform::kKeyRead, key) != kErrorSuccess) return;
  if (subkeys) {
    std::vector<std::string> names;
    if (platform::reg_subkey_names(key, names) == kErrorSuccess)
      for (const std::string& name : names)
        subkeys->Append(text_value(platform::utf8_to_ansi(name).c_str()));
  }
  if (values) {
    std::vector<platform::reg_value_entry> entries;
    if (platform::reg_values(key, entries) == kErrorSuccess)
      for (const platform::reg_value_entry& entry : entries)
        values->Append(text_value(platform::utf8_to_ansi(entry.name).c_str()));
  }
}

void enumerate(const argument_texts& args, bool subkeys, value_ref& result) {
  varobject* table = nullptr;
  result = table_value(table);
  list_names(args, subkeys ? table : nullptr, subkeys ? nullptr : table);
}

void enumerate_both(const argument_texts& args, value_ref& result, value_ref* extra,
                    int extra_count) {
  varobject* subkeys = nullptr;
  varobject* values = nullptr;
  result = table_value(subkeys);
  value_ref value_table = table_value(values);
  if (extra && extra_count > 0) extra[0] = value_table;
  list_names(args, subkeys, values);
}

// Runs one method; whatever goes wrong inside ends the call with what was stored so far.
template <class Body>
int guarded(Body body) {
  try {
    body();
  } catch (...) {
  }
  return 1;
}

}  // namespace

int32_t CObjReg::GetMethodId(const char* name) {
  if (!name) return kNoMethod;
  for (size_t i = 0; i < std::size(kMethodNames); ++i)
    if (platform::iequals_ascii(name, kMethodNames[i])) return static_cast<int32_t>(i + 1);
  return kNoMethod;
}

int CObjReg::InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) {
  switch (id) {
    case kRead:
      return guarded([&] { read(texts_of(args, argc), result); });
    case kWriteDword:
      return guarded([&] { write_dword(texts_of(args, argc), result); });
    case kWriteString:
      return guarded([&] { write_string(texts_of(args, argc), result); });
    case kDeleteValue:
      return guarded([&] { delete_value(texts_of(args, argc), result); });
    case kDeleteKey:
      return guarded([&] { delete_key(texts_of(args, argc), result); });
    case kCreate:
      return guarded([&] { create(texts_of(args, argc), result); });
    default:
      return CObjRegsister::InvokeText(id, args, argc, result);
  }
}

int CObjReg::Invoke(int32_t id, value_ref* args, int argc, value_ref& result) {
  switch (id) {
    case kWrite:
      return guarded([&] { write_by_kind(args, texts_of(args, argc), result); });
    case kWriteQword:
      return guarded([&] { write_qword(args, texts_of(args, argc), result); });
    case kWriteBinary:
      return guarded([&] { write_binary(args, texts_of(args, argc), result); });
    case kEnumKey:
      return guarded([&] { enumerate(texts_of(args, argc), true, result); });
    case kEnumValue:
      return guarded([&] { enumerate(texts_of(args, argc), false, result); });
    default:
      return CObjRegsister::Invoke(id, args, argc, result);
  }
}

int CObjReg::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
                      int extra_count) {
  if (id != kEnumKeysAndValues)
    return CObjRegsister::InvokeEx(id, args, argc, result, extra, extra_count);
  return guarded([&] { enumerate_both(texts_of(args, argc), result, extra, extra_count); });
}

}  // namespace os
