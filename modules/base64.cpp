/*
 * Encodes bytes as standard Base64, optionally wrapped into CR LF lines by re-splitting the flat
 * encoding. Decoding feeds each alphabet character's 6 bits into an accumulator and emits a byte
 * whenever eight bits are pending, skipping every other character.
 */
#include "modules/base64.h"

namespace os {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decode_char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Only whole three-byte groups are handled here; the condition stops before a tail of one or two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // One leftover byte gives two characters and "==" ("M" becomes "TQ=="). Two leftover bytes
    // give three characters and a single '='.
    out += (i + 1 < bytes.size()) ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_encode_lines(std::string_view bytes, size_t line_length) {
  const std::string flat = base64_encode(bytes);
  if (line_length == 0) return flat;
  std::string out;
  out.reserve(flat.size() + flat.size() / line_length * 2);
  for (size_t i = 0; i < flat.size(); i += line_length) {
    out.append(flat, i, line_length);
    // When the length divides the text evenly, the last full line also gets CR LF: eight
    // characters in lines of four become "ABCD\r\nEFGH\r\n".
    if (i + line_length <= flat.size()) out += "\r\n";
  }
  return out;
}

bool base64_decode(std::string_view text, char* out, size_t capacity, size_t& written) {
  written = 0;
  unsigned accumulator = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int v = decode_char(c);
    if (v < 0) continue;
    accumulator = (accumulator << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Bits shifted out of the top of the unsigned accumulator are never read again, since only the
    // lowest bits + 8 matter. Fewer than eight bits left at the end are dropped.
    if (bits >= 8) {
      bits -= 8;
      // On overflow, `written` still counts the bytes already stored in `out`.
      if (written >= capacity) return false;
      out[written++] = static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  return true;
}

}  // namespace os
