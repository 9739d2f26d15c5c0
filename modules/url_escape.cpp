/*
 * Turns text into URL-escaped form and back, and tests whether text looks like UTF-8. url_escape
 * can canonicalise first: after the scheme, '\' becomes '/' and the path's dot segments are
 * resolved, with query and fragment untouched. It then makes one pass over the bytes. An optional
 * %XX decode comes before the flag tests that choose between copying a byte and writing a
 * lowercase %xx escape. url_unescape decodes strictly and stops at the first bad escape;
 * looks_like_utf8 is a single scan of lead and continuation bytes.
 */
#include "modules/url_escape.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace os {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape "%XX" at `i`, or -1 when there is none.
int escape_at(std::string_view text, size_t i) {
  // Two characters must follow the '%', so a "%4" at the end of the text is no escape. The caller
  // must keep i below text.size().
  if (text[i] != '%' || i + 2 >= text.size()) return -1;
  const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
  return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool passes_unescaped(char c) {
  if (is_alpha(c) || (c >= '0' && c <= '9')) return true;
  // The '\0' test is needed because strchr would otherwise find the string's terminator and let a
  // NUL byte pass.
  return c != '\0' && std::strchr("!'()*-./:_~%", c) != nullptr;
}

// The length of "scheme:" at the start of a URL (letter, then letters, digits, + - .), or 0.
size_t scheme_length(std::string_view url) {
  if (url.empty() || !is_alpha(url[0])) return 0;
  size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  return (i < url.size() && url[i] == ':') ? i + 1 : 0;
}

// Resolves "." and ".." segments of a '/' path. A ".." with nothing left to remove is kept
// when the path will be combined with a base (kUrlCombine), dropped otherwise.
std::string resolve_segments(std::string_view path, bool combine) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> kept;
  bool trailing_slash = !path.empty() && path.back() == '/';
  size_t start = rooted ? 1 : 0;
  // The <= lets the loop visit the segment after the last slash, which is empty when the path ends
  // in '/'.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    const bool last = slash == path.size();
    if (segment == "." || segment == "..") {
      if (segment == "..") {
        // A ".." pops only a real segment. With kUrlCombine an unmatched ".." stays, so "../../x"
        // keeps both; without it "/../x" becomes "/x".
        if (!kept.empty() && kept.back() != "..")
          kept.pop_back();
        else if (combine)
          kept.push_back(segment);
      }
      if (last) trailing_slash = true;
    } else if (!(last && segment.empty())) {
      // Empty inner segments are kept, so "a//b" stays "a//b". Only the empty segment after a
      // final '/' is dropped, and its slash is restored below.
      kept.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // A trailing slash survives in "/a/b/." → "/a/b/", but "/a/.." leaves nothing kept and collapses
  // to plain "/".
  if (trailing_slash && !kept.empty()) out += '/';
  return out;
}

// '\' after the scheme becomes '/', then the path's "." and ".." segments are resolved
// (unless kUrlNoMeta). The query and fragment are left as they are.
std::string canonicalize(std::string_view url, unsigned flags) {
  std::string text(url);
  const size_t scheme = scheme_length(text);
  const size_t suffix = std::min(text.find_first_of("?#", scheme), text.size());
  for (size_t i = scheme; i < suffix; ++i)
    if (text[i] == '\\') text[i] = '/';
  if (flags & kUrlNoMeta) return text;
  size_t path = scheme;
  if (text.compare(scheme, 2, "//") == 0) {
    path = text.find('/', scheme + 2);
    if (path == std::string::npos || path > suffix) return text;  // no path after the host
  }
  return text.substr(0, path) +
         resolve_segments(std::string_view(text).substr(path, suffix - path),
                          (flags & kUrlCombine) != 0) +
         text.substr(suffix);
}

void append_escape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string url_escape(std::string_view input, unsigned flags) {
  // Declared outside the if because `input` views this storage for the rest of the function.
  std::string canonical;
  if (flags & (kUrlCanonicalize | kUrlCombine)) {
    canonical = canonicalize(input, flags);
    input = canonical;
  }
  std::string out;
  // Three output bytes per input byte is the most any byte can become.
  out.reserve(input.size() * 3);
  bool stopped = false;  // browser mode after '#' or '?'
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (flags & kUrlDecode) {
      // Decoding comes first, so with kUrlDecode "%41" comes out as "A", while "%20" is decoded to
      // ' ' and then escaped again as "%20".
      const int decoded = escape_at(input, i);
      if (decoded >= 0) {
        c = static_cast<char>(decoded);
        i += 2;
      }
    }
    // The tests run in this order: after a stop or with kUrlNoEncode every byte is copied, then
    // browser mode, then spaces only, then the pass set.
    if (stopped || (flags & kUrlNoEncode)) {
      out += c;
    } else if ((flags & kUrlBrowserMode) && (c == '#' || c == '?')) {
      // With kUrlBrowserMode, "a b?c d" gives "a%20b?c d": the '?' itself is copied and nothing
      // after it is escaped.
      stopped = true;
      out += c;
    } else if (flags & kUrlSpacesOnly) {
      if (c == ' ')
        append_escape(out, ' ');
      else
        out += c;
    } else if (passes_unescaped(c) && !(c == '%' && (flags & kUrlEncodePercent))) {
      out += c;
    } else {
      append_escape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

bool url_unescape(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int decoded = escape_at(text, i);
    // out keeps the bytes decoded so far, so "a%zz" leaves "a" and returns false.
    if (decoded < 0) return false;
    out += static_cast<char>(decoded);
    i += 2;
  }
  return true;
}

bool looks_like_utf8(std::string_view text) {
  // A leading BOM decides on its own, before any length or content check.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return true;
  if (text.size() < 3) return false;
  bool sequence_seen = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes 80-BF that stand outside a sequence are passed over, not rejected.
    if (c == 0xC0 || c == 0xC1 || c >= 0xF5) return false;
    size_t followers = 0;
    if ((c & 0xE0) == 0xC0)
      followers = 1;
    else if ((c & 0xF0) == 0xE0)
      followers = 2;
    else if ((c & 0xF8) == 0xF0)
      followers = 3;
    if (followers == 0) continue;
    // Every continuation byte must lie inside the text: "ab\xC3" fails because 2 + 1 >= 3.
    if (i + followers >= text.size()) return false;
    for (size_t k = 1; k <= followers; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += followers;
    sequence_seen = true;
  }
  // Text with no multibyte sequence, such as "abc", ends here with false.
  return sequence_seen;
}

}  // namespace os
