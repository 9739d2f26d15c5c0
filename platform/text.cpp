/*
 * Text helpers for Windows-style names and paths: UTF-8 case folding through the backend's
 * upper-case map, ASCII-only comparisons and searches, integer parsing, path splitting, joining,
 * canonicalizing and appending, and a word-sort collation. trim and the two path-name helpers
 * return views into their input, and the rest build new strings or values. collate_compare turns
 * ANSI text into UTF-16 units through the code-page layer and weighs each unit by a group and its
 * lower-case form. path_append joins its inputs and then passes the result through
 * path_canonicalize.
 */
#include "platform/text.h"

#include <algorithm>

#include "platform/backend.h"
#include "platform/codepage.h"

namespace platform {
namespace {

// Decodes one UTF-8 character at `i`; returns its length, 0 when the bytes are not valid.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  // Callers pass i < s.size(). The lead byte sets the length and keeps its payload bits; for 0xC3
  // 0xA9 the payloads 0x03 and 0x29 give (0x03 << 6) | 0x29 = 0xE9.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, as is any continuation byte not of the
  // form 10xxxxxx.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  return len;
}

// Inverse of decode_utf8 for one code point, appended to out: 0xE9 becomes 0xC3 (0xC0 | 0xE9 >> 6)
// then 0xA9 (0x80 | 0x29).
void encode_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string fold_case(std::string_view s) {
  std::string out;
  // Only a size hint, because mapping a character can change its encoded length.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // ASCII takes this shortcut without calling the backend, so only a-z change here.
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp;
    const size_t len = decode_utf8(s, i, cp);
    // An invalid byte is copied unchanged and the scan resumes at the next byte, so the rest of
    // the text is still folded.
    if (len == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    cp = backend::upper_case(cp);
    encode_utf8(cp, out);
    i += len;
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // Byte-wise ASCII equality is conclusive when true. When it is false, the texts may still match
  // after Unicode folding (an accented letter in both cases, say), so both are folded and
  // compared.
  if (a.size() == b.size() && iequals_ascii(a, b)) return true;
  return fold_case(a) == fold_case(b);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Bytes outside a-z, every non-ASCII byte included, must match exactly.
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> split_path_components(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      // Empty parts from doubled, leading or trailing separators are dropped, so "\a//b\" gives
      // {"a", "b"} and whether the path was rooted is lost.
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

std::string join_components(const std::vector<std::string>& parts, size_t first) {
  std::string out;
  for (size_t i = first; i < parts.size(); ++i) {
    // Starts at index first, and a first at or past the end gives an empty string. Separators go
    // only between parts.
    if (i > first) out += '\\';
    out += parts[i];
  }
  return out;
}

namespace {

bool is_trim_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Both loops stop when b meets e, so an all-blank text yields an empty view.
std::string_view trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_trim_white(text[b])) ++b;
  while (e > b && is_trim_white(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool str_to_int64_ex(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && is_trim_white(text[i])) ++i;
  bool negative = false;
  // The sign is read after the blanks and before any 0x prefix.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const bool hex =
      i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X');
  const unsigned base = hex ? 16 : 10;
  if (hex) i += 2;
  uint64_t n = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    const int d = hex_digit(text[i]);
    // In decimal, a hexadecimal letter gives 10 or more and ends the number like any other
    // character.
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    n = n * base + static_cast<uint64_t>(d);  // wraps like the 64-bit original
  }
  if (digits == 0) return false;
  // The negation is done on the unsigned value: for "-0x1F" the loop reads n = 31 and value
  // becomes -31.
  value = static_cast<int64_t>(negative ? 0 - n : n);
  return true;
}

std::string_view path_find_file_name(std::string_view path) {
  // A drive colon also ends the folder part, so "C:name" gives "name", and a path ending in a
  // separator gives an empty view.
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view path_remove_extension(std::string_view path) {
  const std::string_view name = path_find_file_name(path);
  const size_t dot = name.rfind('.');
  // Only a dot inside the last component counts, and a dot followed by a blank leaves the path as
  // it is.
  if (dot == std::string_view::npos || name.find(' ', dot) != std::string_view::npos) return path;
  // Drops the bytes from the dot to the end: "a\b.txt" (7 bytes) with name "b.txt" and dot at 1
  // loses 4 bytes, leaving "a\b".
  return path.substr(0, path.size() - (name.size() - dot));
}

namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

size_t str_str_i(std::string_view haystack, std::string_view needle) {
  // An empty needle, or one longer than the haystack, gives npos without scanning.
  if (needle.empty() || needle.size() > haystack.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (same_ignoring_ascii_case(haystack.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

size_t str_rstr_i(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || needle.size() > haystack.size()) return std::string_view::npos;
  // Starts one past the last possible offset and decrements inside the test, so a 5-byte haystack
  // and a 2-byte needle try offsets 3, 2, 1, 0 without wrapping below zero.
  for (size_t i = haystack.size() - needle.size() + 1; i-- > 0;)
    if (same_ignoring_ascii_case(haystack.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

namespace {

bool is_word_sort_ignored(char16_t c) {
  return c == u'-' || c == u'\'';
}

char16_t lower_unit(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  // Non-ASCII units go through the backend's lower-case map.
  return static_cast<char16_t>(backend::lower_case(c));
}

bool is_upper_unit(char16_t c) {
  // A unit counts as upper case exactly when lower-casing changes it.
  return lower_unit(c) != c;
}

// Primary weight: the group in the high bits, the code (lower-cased) below.
uint32_t primary_weight(char16_t c) {
  uint32_t group;
  if (c >= u'0' && c <= u'9')
    group = 1;
  else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
    group = 2;
  else if (c < 0x80)
    group = 0;
  else
    group = 3;
  // The group sits in bits 16 and up, so a group difference outweighs any code. For example, 'B'
  // weighs (2 << 16) | 'b' = 0x20062 and '5' weighs 0x10035. Every non-ASCII unit falls in group
  // 3.
  return (group << 16) | lower_unit(c);
}

std::u16string collation_units(std::string_view text) {
  std::u16string wide;
  // When the conversion fails, each byte becomes one unit unchanged.
  if (!narrow_to_wide(std::string(text), ansi_code_page(), wide))
    wide.assign(text.begin(), text.end());
  return wide;
}

int sign(int64_t d) {
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

}  // namespace

int collate_compare(std::string_view a_text, std::string_view b_text, bool ignore_case) {
  const std::u16string a = collation_units(a_text), b = collation_units(b_text);
  std::u16string a_kept, b_kept;
  for (char16_t c : a)
    if (!is_word_sort_ignored(c)) a_kept += c;
  for (char16_t c : b)
    if (!is_word_sort_ignored(c)) b_kept += c;
  const size_t common = std::min(a_kept.size(), b_kept.size());
  // Primary pass over the kept units only; the first differing weight decides.
  for (size_t i = 0; i < common; ++i) {
    const uint32_t wa = primary_weight(a_kept[i]), wb = primary_weight(b_kept[i]);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  // When the primary weights are equal over the shorter length, the shorter text sorts first.
  if (a_kept.size() != b_kept.size()) return a_kept.size() < b_kept.size() ? -1 : 1;
  if (!ignore_case) {
    for (size_t i = 0; i < common; ++i) {
      const bool ua = is_upper_unit(a_kept[i]), ub = is_upper_unit(b_kept[i]);
      // An upper-case unit sorts after its lower-case form.
      if (ua != ub) return ua ? 1 : -1;
    }
  }
  // The tie-break counts the dropped hyphens and apostrophes: "co-op" against "coop" has 1 against
  // 0, so "co-op" sorts after.
  const size_t ignored_a = a.size() - a_kept.size(), ignored_b = b.size() - b_kept.size();
  if (ignored_a != ignored_b) return ignored_a < ignored_b ? -1 : 1;
  if (ignore_case) {
    std::u16string la = a, lb = b;
    for (char16_t& c : la) c = lower_unit(c);
    for (char16_t& c : lb) c = lower_unit(c);
    // The final comparison covers the whole texts, hyphens and apostrophes included, reduced to
    // -1, 0 or 1.
    return sign(la.compare(lb));
  }
  return sign(a.compare(b));
}

std::string path_canonicalize(std::string_view path) {
  std::string prefix;
  std::string_view rest = path;
  // A drive ("C:") or the double backslash of a UNC path is set aside, so no ".." element can
  // remove it.
  if (rest.size() >= 2 && rest[1] == ':') {
    prefix = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') {
    prefix = "\\\\";
    rest.remove_prefix(2);
  }
  const bool rooted = !rest.empty() && rest[0] == '\\';
  const bool trailing = !rest.empty() && rest.back() == '\\';
  std::vector<std::string_view> kept;
  bool ends_in_dots = false;
  size_t start = 0;
  // Only '\' separates, and forward slashes stay inside elements. The loop runs once past the last
  // separator so that the final element is handled too.
  while (start <= rest.size()) {
    size_t cut = rest.find('\\', start);
    if (cut == std::string_view::npos) cut = rest.size();
    const std::string_view element = rest.substr(start, cut - start);
    ends_in_dots = false;
    if (element == "..") {
      // A ".." with nothing before it is dropped, so "C:\..\x" becomes "C:\x".
      if (!kept.empty()) kept.pop_back();
      ends_in_dots = true;
    } else if (element == ".") {
      ends_in_dots = true;
    } else if (!element.empty()) {
      kept.push_back(element);
    }
    start = cut + 1;
  }
  std::string out = prefix;
  if (rooted) out += '\\';
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  // A trailing backslash is kept only if some element remains, so "C:\a\..\" becomes "C:\" with no
  // second backslash.
  if (trailing && !ends_in_dots && !kept.empty()) out += '\\';
  return out;
}

bool path_append(std::string& path, std::string_view more) {
  constexpr size_t kMaxPath = 260;
  while (!more.empty() && more[0] == '\\') more.remove_prefix(1);
  std::string joined;
  // A ':' as second character marks a drive path, which replaces path entirely.
  if (more.size() >= 2 && more[1] == ':') {
    joined = std::string(more);
  } else {
    joined = path;
    if (!more.empty()) {
      // A separator is added only when path is nonempty and does not already end in one.
      if (!joined.empty() && joined.back() != '\\') joined += '\\';
      joined += more;
    }
  }
  std::string result = path_canonicalize(joined);
  // The 260 bytes include the terminating zero, so at most 259 bytes fit; on failure path is left
  // untouched.
  if (result.size() >= kMaxPath) return false;
  path = std::move(result);
  return true;
}

}  // namespace platform
