/*
 * Turns a script table into a libffi call. argument_list reads each key as a type name and its
 * value as the argument, puts the converted value in a slot, and keeps every text alive until the
 * call returns. native_call prepares a call interface from the collected types and the return
 * kind, calls through ffi_call, and converts the raw return with store_return. plugin_call instead
 * passes a fixed four-argument signature and turns the system strings it gets back into texts.
 * Each call builds and releases its own buffers, so no state is shared between calls.
 */
#include "system/native_call.h"

#include <ffi.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/library.h"
#include "values/structure.h"
#include "values/varobject.h"

namespace os {
namespace {

// On 32-bit Windows the two conventions map to stdcall and the Microsoft cdecl.
ffi_abi abi_of(call_convention convention) {
#if defined(_WIN32) && defined(__i386__)
  return convention == call_convention::standard ? FFI_STDCALL : FFI_MS_CDECL;
#else
  // One convention elsewhere: the platform's own.
  (void)convention;
  return FFI_DEFAULT_ABI;
#endif
}

// One slot holds one argument's value; libffi receives a pointer to it.
union slot {
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  float f;
  double d;
  void* p;
};

// The argument list of one call; its texts live as long as it does.
class argument_list {
 public:
  // False when the table asks for more words than a list holds.
  bool build(const value_ref& arguments) {
    // A missing or non-table argument gives an empty list and still allows the call.
    if (!arguments || !arguments->is_object()) return true;
    varobject* table = arguments->object_ptr();
    const int n = table->Size();
    for (int i = 0; i < n; ++i) {
      auto [key, value] = table->PairAt(i);
      // Entries without a key are skipped and pass nothing.
      if (!key) continue;
      const CTypeParamInfo type = parse_type_text(key->to_text().c_str());
      // The key's type text chooses the conversion, and a missing value converts as an empty
      // variant.
      if (!add(type.code, value ? *value : empty_)) return false;
    }
    return true;
  }

  std::vector<ffi_type*>& types() { return types_; }
  // The pointers are rebuilt on every call because slots_ may have moved while it grew. They stay
  // valid only until the next add.
  std::vector<void*>& values() {
    values_.clear();
    for (slot& s : slots_) values_.push_back(&s);
    return values_;
  }

 private:
  bool add(type_code code, const _variant_& value) {
    slot s{};
    ffi_type* type = nullptr;
    int words = 1;
    switch (code) {
      case type_code::handle:
        type = &ffi_type_pointer;
        // A handle is read as a signed 64-bit integer and reinterpreted as a pointer-sized
        // address.
        s.p = reinterpret_cast<void*>(static_cast<uintptr_t>(value.to_i8()));
        break;
      case type_code::i1:
      case type_code::i2:
      case type_code::i4:
      case type_code::chr:
        // Signed types narrower than 32 bits are still passed as a full 32-bit word, truncated
        // from 64 bits.
        type = &ffi_type_sint32;
        s.i32 = static_cast<int32_t>(value.to_i8());
        break;
      case type_code::ui1:
      case type_code::ui2:
      case type_code::ui4:
      case type_code::wchr:
      case type_code::byte:
        type = &ffi_type_uint32;
        s.u32 = static_cast<uint32_t>(value.to_ui8());
        break;
      case type_code::i8:
      case type_code::ui8:
        // i8 and ui8 share one 64-bit type; the bit pattern is the same for both.
        type = &ffi_type_sint64;
        s.i64 = value.to_i8();
        words = 2;
        break;
      case type_code::sz:
        type = &ffi_type_pointer;
        // The text is copied into texts_, and the pointer refers to that copy.
        s.p = texts_.emplace_back(value.to_text()).data();
        break;
      case type_code::wsz: {
        std::u16string& wide = wides_.emplace_back();
        // The script text is treated as ANSI code-page text when it is widened.
        platform::narrow_to_wide(value.to_text(), platform::ansi_code_page(), wide);
        type = &ffi_type_pointer;
        s.p = wide.data();
        break;
      }
      case type_code::flt:
        type = &ffi_type_float;
        s.f = static_cast<float>(value.to_double());
        break;
      case type_code::dbl:
        type = &ffi_type_double;
        s.d = value.to_double();
        words = 2;
        break;
      default:
        return true;  // no type: the entry passes nothing
    }
    // Every argument counts against the limit. For example, 32 doubles use 64 words and are
    // accepted, but a 33rd would make 66 and stops the build.
    words_ += words;
    if (words_ > kMaxNativeWords) return false;
    types_.push_back(type);
    slots_.push_back(s);
    return true;
  }

  _variant_ empty_;
  int words_ = 0;
  std::vector<ffi_type*> types_;
  std::vector<slot> slots_;
  std::vector<void*> values_;
  // Deques: adding a text never moves the ones already pointed to.
  std::deque<std::string> texts_;
  std::deque<std::u16string> wides_;
};

enum class return_kind { word, handle, i8, ui8, flt, dbl, sz, wsz };

return_kind return_kind_of(const value_ref& return_type) {
  // A missing or non-string return type reads the return as one 32-bit word.
  if (!return_type || !return_type->is_string()) return return_kind::word;
  switch (parse_type_text(return_type->text_ptr()).code) {
    case type_code::handle:
      return return_kind::handle;
    case type_code::i8:
      return return_kind::i8;
    case type_code::ui8:
      return return_kind::ui8;
    case type_code::flt:
      return return_kind::flt;
    case type_code::dbl:
      return return_kind::dbl;
    case type_code::sz:
      return return_kind::sz;
    case type_code::wsz:
      return return_kind::wsz;
    default:
      return return_kind::word;
  }
}

ffi_type* ffi_return_type(return_kind kind) {
  switch (kind) {
    case return_kind::handle:
    case return_kind::sz:
    case return_kind::wsz:
      return &ffi_type_pointer;
    case return_kind::i8:
    case return_kind::ui8:
      // ui8 is fetched as signed 64 bits and reinterpreted in store_return.
      return &ffi_type_sint64;
    case return_kind::flt:
      return &ffi_type_float;
    case return_kind::dbl:
      return &ffi_type_double;
    default:
      return &ffi_type_uint32;
  }
}

std::string narrow_of(const std::u16string& wide) {
  std::string text;
  platform::wide_to_narrow(wide, platform::ansi_code_page(), text);
  return text;
}

// The ffi_arg member keeps the buffer at least as wide as libffi writes for small integer returns.
union returned {
  ffi_arg word;
  int64_t i64;
  float f;
  double d;
  void* p;
};

void store_return(return_kind kind, const returned& r, value_ref& result) {
  result = new_value();
  switch (kind) {
    case return_kind::i8:
      result->set_i8(r.i64);
      return;
    case return_kind::ui8:
      result->set_ui8(static_cast<uint64_t>(r.i64));
      return;
    case return_kind::flt:
      result->set_double(r.f);
      return;
    case return_kind::dbl:
      result->set_double(r.d);
      return;
    case return_kind::handle:
      result->set_ui8(reinterpret_cast<uintptr_t>(r.p));
      return;
    case return_kind::sz:
      // A null pointer leaves the result as a fresh empty value rather than an empty text.
      if (r.p) result->set_text(static_cast<const char*>(r.p));
      return;
    case return_kind::wsz:
      // A wide result is narrowed to the ANSI code page.
      if (r.p) result->set_text(narrow_of(static_cast<const char16_t*>(r.p)));
      return;
    default:
      // A word return is cut to 32 bits before it is stored as unsigned.
      result->set_ui8(static_cast<uint32_t>(r.word));
      return;
  }
}

}  // namespace

bool native_call(void* function, call_convention convention, const value_ref& arguments,
                 const value_ref& return_type, value_ref& result) {
  // A null function, a table over the word limit, or a failed prep all return false with result
  // unchanged.
  if (!function) return false;
  argument_list list;
  if (!list.build(arguments)) return false;
  const return_kind kind = return_kind_of(return_type);
  ffi_cif cif;
  std::vector<ffi_type*>& types = list.types();
  if (ffi_prep_cif(&cif, abi_of(convention), static_cast<unsigned>(types.size()),
                   ffi_return_type(kind), types.empty() ? nullptr : types.data()) != FFI_OK)
    return false;
  returned r{};
  // The values are taken only after build has finished, so no slot moves before ffi_call reads
  // them.
  std::vector<void*>& values = list.values();
  ffi_call(&cif, reinterpret_cast<void (*)()>(function), &r,
           values.empty() ? nullptr : values.data());
  store_return(kind, r, result);
  return true;
}

bool plugin_call(void* function, const char* const* texts, int count, value_ref& result,
                 value_ref* extra, int extra_count) {
  if (!function || count < 0 || extra_count < 0) return false;
  // There is one slot for the main result plus one per extra holder; for example, two extras give
  // room 3.
  const int room = 1 + extra_count;
  std::vector<char16_t*> strings(room, nullptr);
  // The plug-in receives a pointer to written and may lower it to the number of strings it filled.
  int32_t written = room;
  int32_t text_count = count;
  const char* const* text_array = texts;
  char16_t** string_array = strings.data();
  int32_t* written_at = &written;
  ffi_type* types[4] = {&ffi_type_pointer, &ffi_type_sint32, &ffi_type_pointer, &ffi_type_pointer};
  // libffi takes the address of each argument, so these are addresses of the local variables
  // holding the four arguments.
  void* values[4] = {&text_array, &text_count, &string_array, &written_at};
  ffi_cif cif;
  if (ffi_prep_cif(&cif, abi_of(call_convention::standard), 4, &ffi_type_sint32, types) != FFI_OK)
    return false;
  ffi_arg status = 0;
  ffi_call(&cif, reinterpret_cast<void (*)()>(function), &status, values);
  // A reported count is clamped into 0..room; for example, -1 delivers none, and 5 with room 3
  // delivers 3.
  const int delivered = written < 0 ? 0 : (written > room ? room : written);
  // Only a nonzero status delivers results. Slots the plug-in left null get an empty value.
  if (static_cast<int32_t>(status) != 0) {
    for (int i = 0; i < delivered; ++i) {
      value_ref& target = i == 0 ? result : extra[i - 1];
      target = new_value();
      if (strings[i]) target->set_text(narrow_of(platform::system_string_text(strings[i])));
    }
  }
  // The plug-in's strings are freed whatever it answered.
  for (char16_t* s : strings) platform::free_system_string(s);
  return true;
}

}  // namespace os
