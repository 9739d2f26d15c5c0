/*
 * Implements the text methods of the string module. GetMethodId maps a method name to an id
 * through kMethods, and InvokeText switches on that id, taking its arguments as texts and storing
 * into result. Local helpers do the searching, replacing, coding and memory reading. InvokeTextEx
 * adds the one form that assigns several targets, for token. ascii_to_unicode keeps its UTF-16
 * copies in a ring of kKeptWideCopies strings held by the object, so that the addresses it returns
 * outlive the call that made them.
 */
#include "modules/string.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/arguments.h"
#include "modules/base64.h"
#include "modules/path_variables.h"
#include "modules/regex.h"
#include "modules/string_rules.h"
#include "modules/url_escape.h"
#include "platform/codepage.h"
#include "platform/crypto.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "values/class_registry.h"
#include "values/nocase_string.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

// The switch in InvokeText matches these values, so a new method needs both an entry in kMethods
// and a case there.
enum method : int32_t {
  kRfind = 1,
  kFind = 2,
  kFindi = 3,
  kAssign = 4,
  kContain = 5,
  kContaini = 6,
  kSubstr = 7,
  kLower = 8,
  kUpper = 9,
  kUrlencode = 10,
  kUrldecode = 11,
  kBase64encode = 12,
  kBase64decode = 13,
  kAsciiToUtf8 = 14,
  kUtf8ToAscii = 15,
  kStrcmp = 16,
  kStrcmpi = 17,
  kVercmp = 18,
  kStrlen = 19,
  kRegular = 20,
  kCombine = 21,
  kPath = 22,
  kToken = 23,
  kRfindi = 24,
  kTrimleft = 25,
  kTrimright = 26,
  kTrim = 27,
  kGetat = 28,
  kHash = 29,
  kNumberToStr = 30,
  kStrToNumber = 31,
  kUnicodeToAscii = 32,
  kAsciiToUnicode = 33,
  kReplace = 34,
  kMd5 = 35,
  kCharBuffer = 36,
  kWcharBuffer = 37,
};

const method_name kMethods[] = {
    {"rfind", kRfind},
    {"find", kFind},
    {"findi", kFindi},
    {"assign", kAssign},
    {"contain", kContain},
    {"containi", kContaini},
    {"substr", kSubstr},
    {"lower", kLower},
    {"upper", kUpper},
    {"urlencode", kUrlencode},
    {"urldecode", kUrldecode},
    {"base64encode", kBase64encode},
    {"base64decode", kBase64decode},
    {"ascii_to_utf8", kAsciiToUtf8},
    {"utf8_to_ascii", kUtf8ToAscii},
    {"strcmp", kStrcmp},
    {"strcmpi", kStrcmpi},
    {"vercmp", kVercmp},
    {"strlen", kStrlen},
    {"regular", kRegular},
    {"combine", kCombine},
    {"path", kPath},
    {"token", kToken},
    {"rfindi", kRfindi},
    {"trimleft", kTrimleft},
    {"trimright", kTrimright},
    {"trim", kTrim},
    {"getat", kGetat},
    {"hash", kHash},
    {"number_to_str", kNumberToStr},
    {"str_to_number", kStrToNumber},
    {"unicode_to_ascii", kUnicodeToAscii},
    {"ascii_to_unicode", kAsciiToUnicode},
    {"replace", kReplace},
    {"md5", kMd5},
    {"char_buffer", kCharBuffer},
    {"wchar_buffer", kWcharBuffer},
};

// The longest text path() starts from, as it fits a MAX_PATH buffer.
constexpr size_t kMaxPathText = 260;
// Base64 lines hold 76 characters (57 input bytes).
constexpr size_t kBase64Line = 76;

// Maps npos to -1, the value every find method returns for no match.
int64_t position_or_missing(size_t offset) {
  return offset == std::string_view::npos ? -1 : static_cast<int64_t>(offset);
}

// The last start position where `needle` matches, trying from the end towards 0.
int64_t last_occurrence(std::string_view text, std::string_view needle) {
  // Without this check, the start index below would wrap around, since size_t is unsigned.
  if (needle.size() > text.size()) return -1;
  // The loop tests i before decrementing it. For text "abcab" and needle "ab", i starts at 4 and
  // the first comparison is at 3, which matches. An empty needle matches at text.size().
  for (size_t i = text.size() - needle.size() + 1; i-- > 0;)
    if (text.compare(i, needle.size(), needle) == 0) return static_cast<int64_t>(i);
  return -1;
}

bool is_white(char c) {
  // Accepts space and the control characters tab through carriage return (codes 9 to 13).
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim_left(std::string_view t) {
  while (!t.empty() && is_white(t.front())) t.remove_prefix(1);
  return t;
}

std::string_view trim_right(std::string_view t) {
  while (!t.empty() && is_white(t.back())) t.remove_suffix(1);
  return t;
}

// Maps only ASCII letters, by the fixed distance of 32 between 'a' and 'A'; bytes of 128 and above
// keep their case.
std::string map_ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at `start` again and again without the loop moving forward.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  // Matches are replaced left to right and do not overlap: in "aaa", replacing "aa" with "b" gives
  // "ba".
  for (size_t at; (at = text.find(from, start)) != std::string_view::npos;
       start = at + from.size()) {
    out.append(text, start, at - start);
    out.append(to);
  }
  out.append(text, start);
  return out;
}

std::string md5_hex(std::string_view bytes) {
  const std::optional<std::vector<uint8_t>> digest =
      platform::digest_of(platform::digest_algorithm::md5,
                          {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  // A failed digest gives empty text.
  if (!digest) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lowercase hex digits, high nibble first, so 0x3f becomes "3f".
  for (const uint8_t byte : *digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// urlencode(t [, mode [, flags]]): the code-page step of `mode`, then the escaping.
bool url_encode(const char* const* args, int argc, std::string& out) {
  std::string text = argument_text(args, argc, 0);
  const int mode = read_int(argument_text(args, argc, 1));
  const unsigned flags = static_cast<unsigned>(read_int(argument_text(args, argc, 2)));
  out.clear();
  // Modes outside 0 to 2 still return true, so the caller stores empty text.
  if (mode < 0 || mode > 2) return true;
  if (text.empty()) return true;
  // Mode 1 makes sure the text is UTF-8 before escaping, and mode 2 makes sure it is in the ANSI
  // code page; mode 0 escapes the bytes as they are.
  if (mode == 1 && !looks_like_utf8(text)) text = platform::ansi_to_utf8(text);
  if (mode == 2 && looks_like_utf8(text)) text = platform::utf8_to_ansi(text);
  out = url_escape(text, flags);
  return true;
}

// urldecode(t [, mode]): unescaping stops at a broken escape; mode 1 converts UTF-8 back.
std::string url_decode(const char* const* args, int argc) {
  const std::string_view text = argument_text(args, argc, 0);
  const int mode = read_int(argument_text(args, argc, 1));
  // Any other mode, or empty text, gives empty text.
  if ((mode != 0 && mode != 1) || text.empty()) return {};
  std::string decoded;
  url_unescape(text, decoded);  // a broken escape keeps what came before it
  if (mode == 1 && looks_like_utf8(decoded)) decoded = platform::utf8_to_ansi(decoded);
  return decoded;
}

varstream* base64_stream(std::string_view text) {
  auto* stream = new varstream();
  // Each 4 characters decode to at most 3 bytes, and 3 more bytes cover a trailing group without
  // padding; 8 characters give a 9-byte buffer.
  std::vector<char> bytes(text.size() / 4 * 3 + 3);
  size_t written = 0;
  // A failed decode still returns the new stream, empty.
  if (base64_decode(text, bytes.data(), bytes.size(), written) && written > 0)
    stream->append(bytes.data(), static_cast<uint32_t>(written));
  return stream;
}

// The argument's bytes, terminating zero included, read as UTF-16LE up to a zero unit.
std::u16string wide_from_argument_bytes(const char* text) {
  // Counting the terminator lets an odd-length text pair its last byte with the zero: "abc" gives
  // units 0x6261 and 0x0063.
  const size_t bytes = std::strlen(text) + 1;
  std::u16string wide;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                                (static_cast<unsigned char>(text[i + 1]) << 8));
    if (unit == 0) break;
    wide += unit;
  }
  return wide;
}

std::string path_join(const char* const* args, int argc) {
  if (argc < 2) return {};
  // The first part is cut to kMaxPathText characters before the second is appended.
  std::string joined(std::string_view(args[0]).substr(0, kMaxPathText));
  platform::path_append(joined, args[1]);  // on failure the first part stays
  return joined;
}

void store_tokens(std::string_view text, std::string_view delimiters, value_ref& result) {
  auto* table = new varobject();
  for (const token_span& t : split_tokens(text, delimiters))
    table->Append(text_value(std::string(text.substr(t.begin, t.end - t.begin)).c_str()));
  result->set_object(table);
}

void store_number(const char* text, value_ref& result) {
  // Integer forms are kept as 64-bit integers and everything else goes through strtod, so "12"
  // stays an integer while "1.5" becomes a double.
  if (classify_number_text(text) == number_form::integer)
    result->set_i8(parse_i8(text));
  else
    result->set_double(std::strtod(text, nullptr));
}

// The memory readers take a script-given address (what a native call returned); the null
// address is refused, as it can never hold text.
uintptr_t address_argument(const char* text) {
  return static_cast<uintptr_t>(read_integer(text));
}

// Length -1 (or none) reads up to the zero character; above 0, at most that many characters.
std::optional<std::string> buffer_text(const char* const* args, int argc, size_t unit) {
  const uintptr_t address = address_argument(argument_text(args, argc, 0));
  // A missing length counts as -1, which reads up to the zero character.
  const int64_t length = argc >= 2 ? read_integer(args[1]) : -1;
  // A null address, a zero length or a length below -1 stores nothing.
  if (!address || length == 0 || length < -1) return std::nullopt;
  // A script may hand any number as the address: the text is read without faulting.
  return platform::read_own_text(address, length, unit);
}

void char_buffer(const char* const* args, int argc, value_ref& result) {
  const std::optional<std::string> text = buffer_text(args, argc, 1);
  if (text) result->set_text(*text);
}

void wchar_buffer(const char* const* args, int argc, value_ref& result) {
  const std::optional<std::string> units = buffer_text(args, argc, sizeof(char16_t));
  if (!units) return;
  // A cwstr takes UTF-16 units from a stream with "raw".
  value_ref arguments[2] = {new_value(), raw_text_value("raw")};
  auto* stream = new varstream();
  stream->append(units->data(), static_cast<uint32_t>(units->size()));
  arguments[0]->set_stream(stream);
  value_ref made = new_value();
  // result is replaced only when the cwstr is built; otherwise it keeps the empty holder made in
  // InvokeText.
  if (construct_builtin_class("cwstr", arguments, 2, made) && made) result = made;
}

}  // namespace

int32_t CObjString::GetMethodId(const char* name) {
  return find_method_id(kMethods, name);
}

void CObjString::ascii_to_unicode(const char* text, value_ref& result) {
  // The slot is cleared and refilled, so only the address taken from this slot's previous use
  // becomes invalid. The slot comes round again 64 calls later, so each address stays valid for
  // the next 63 calls.
  std::u16string& copy = wide_copies_[next_wide_copy_];
  next_wide_copy_ = (next_wide_copy_ + 1) % kKeptWideCopies;
  copy.clear();
  // On failure nothing is stored, and the slot is left empty.
  if (!platform::narrow_to_wide(text, platform::ansi_code_page(), copy)) return;
  result->set_ui8(reinterpret_cast<uintptr_t>(copy.c_str()));
}

int CObjString::InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) {
  // The holder is made before the switch because the helpers dereference result without checking
  // it.
  if (!result) result = new_value();
  const std::string_view t = argument_text(args, argc, 0);
  const std::string_view s = argument_text(args, argc, 1);
  // A zero-terminated copy for the calls that need c_str.
  const std::string text(t);
  switch (id) {
    case kFind:
      if (argc >= 2) result->set_i8(position_or_missing(t.find(s)));
      return 1;
    case kFindi:
      if (argc >= 2) result->set_i8(position_or_missing(platform::str_str_i(t, s)));
      return 1;
    case kRfind:
      if (argc >= 2) result->set_i8(last_occurrence(t, s));
      return 1;
    case kRfindi:
      if (argc >= 2) result->set_i8(position_or_missing(platform::str_rstr_i(t, s)));
      return 1;
    case kContain:
      if (argc >= 2) result->set_i8(t.find(s) != std::string_view::npos ? 1 : 0);
      return 1;
    case kContaini:
      if (argc >= 2) result->set_i8(platform::str_str_i(t, s) != std::string_view::npos ? 1 : 0);
      return 1;
    case kAssign:
      if (argc >= 1) result->set_text(text);
      return 1;
    case kSubstr: {
      if (argc < 3) return 1;
      const int start = read_int(args[1]), count = read_int(args[2]);
      // Text is stored only when the whole range lies inside: for "hello", start 1 and count 3
      // give "ell", while start 3 and count 3 give nothing, since 6 is greater than 5.
      if (count >= 1 && start >= 0 && static_cast<size_t>(start) < t.size() &&
          static_cast<int64_t>(start) + count <= static_cast<int64_t>(t.size()))
        result->set_raw_text(std::string(t.substr(start, count)));
      return 1;
    }
    case kLower:
    case kUpper:
      if (argc >= 1) result->set_text(map_ascii_case(t, id == kUpper));
      return 1;
    case kUrlencode: {
      std::string out;
      // More than three arguments stores nothing.
      if (argc <= 3 && url_encode(args, argc, out)) result->set_text(out);
      return 1;
    }
    case kUrldecode:
      if (argc <= 2) result->set_text(url_decode(args, argc));
      return 1;
    case kBase64encode:
      result->set_raw_text(base64_encode_lines(t, kBase64Line));
      return 1;
    case kBase64decode:
      result->set_stream(base64_stream(t));
      return 1;
    case kAsciiToUtf8:
      result->set_text(platform::ansi_to_utf8(text));
      return 1;
    case kUtf8ToAscii:
      result->set_text(platform::utf8_to_ansi(text));
      return 1;
    case kUnicodeToAscii: {
      std::string narrow;
      if (platform::wide_to_narrow(wide_from_argument_bytes(text.c_str()),
                                   platform::ansi_code_page(), narrow))
        result->set_text(narrow);
      return 1;
    }
    case kAsciiToUnicode:
      ascii_to_unicode(text.c_str(), result);
      return 1;
    case kStrcmp:
    case kStrcmpi:
      if (argc >= 2) result->set_i8(platform::collate_compare(t, s, id == kStrcmpi));
      return 1;
    case kVercmp:
      if (argc >= 2) result->set_i8(compare_versions(t, s));
      return 1;
    case kStrlen:
      // Counts bytes, not characters of a multibyte encoding.
      result->set_i8(static_cast<int64_t>(t.size()));
      return 1;
    case kRegular:
      result->set_i8(argc >= 2 ? regular_match(t, s) : 0);
      return 1;
    case kCombine: {
      std::string joined;
      // Concatenates every argument in order; with none, the result is empty text.
      for (int i = 0; i < argc; ++i) joined += argument_text(args, argc, i);
      result->set_text(joined);
      return 1;
    }
    case kPath: {
      const std::string joined = path_join(args, argc);
      // Variables are expanded only when the joined path holds a '%'; otherwise it is stored raw.
      if (joined.find('%') != std::string::npos)
        result->set_text(expand_path_variables(joined));
      else
        result->set_raw_text(joined);
      return 1;
    }
    case kToken:
      if (argc >= 2) store_tokens(t, s, result);
      return 1;
    case kTrimleft:
      result->set_raw_text(std::string(trim_left(t)));
      return 1;
    case kTrimright:
      result->set_raw_text(std::string(trim_right(t)));
      return 1;
    case kTrim:
      result->set_raw_text(std::string(trim_right(trim_left(t))));
      return 1;
    case kGetat: {
      if (argc < 2) return 1;
      const int64_t index = read_integer(args[1]);
      const bool inside = index >= 0 && static_cast<uint64_t>(index) < t.size();
      // An index outside the text yields empty text rather than nothing: "abc" with index 3 gives
      // "".
      result->set_raw_text(inside ? std::string(1, t[index]) : std::string());
      return 1;
    }
    case kHash:
      result->set_i8(string_hash(t));
      return 1;
    case kNumberToStr:
      // Arguments already arrive as text, so the number's text is copied as it stands.
      result->set_raw_text(text);
      return 1;
    case kStrToNumber:
      store_number(text.c_str(), result);
      return 1;
    case kReplace:
      if (argc >= 3) result->set_text(replace_all(t, s, argument_text(args, argc, 2)));
      return 1;
    case kMd5:
      // Empty input yields empty text, not the digest of zero bytes.
      result->set_text(t.empty() ? std::string() : md5_hex(t));
      return 1;
    case kCharBuffer:
      char_buffer(args, argc, result);
      return 1;
    case kWcharBuffer:
      wchar_buffer(args, argc, result);
      return 1;
    default:
      return CObjRegsister::InvokeText(id, args, argc, result);
  }
}

// Only token fills several names; every other method yields empty values there.
int CObjString::InvokeTextEx(int32_t id, const char* const* args, int argc, value_ref& result,
                             value_ref* extra, int extra_count) {
  // Every id except token goes to the base class's InvokeText, and the extra holders are left
  // untouched.
  if (id != kToken) return CObjRegsister::InvokeText(id, args, argc, result);
  if (argc < 2) return 1;
  if (!result) result = new_value();
  // The targets are result plus the extra holders, so an extra_count of 2 asks assign_tokens for 3
  // values.
  const int names = 1 + (extra ? extra_count : 0);
  const std::vector<std::string> values =
      assign_tokens(args[0], args[1], static_cast<size_t>(names));
  for (size_t i = 0; i < values.size(); ++i) {
    // The first value goes to result and value i goes to extra[i - 1]; holders that are missing
    // are created before they are written.
    value_ref& target = i == 0 ? result : extra[i - 1];
    if (!target) target = new_value();
    target->set_text(values[i]);
  }
  return 1;
}

}  // namespace os
