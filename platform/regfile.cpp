/*
 * Reads and writes regedit-style registry files against the registry store. Import decodes the
 * bytes by their byte-order mark, joins continued lines, checks the header line, then feeds each
 * line to an importer that tracks the current key, all inside one reg_transaction that is
 * committed only after every line has succeeded. Export opens the key, walks it and its subkeys
 * depth first, writes a "[name]" block of value lines for each one, and encodes the version 5 text
 * as UTF-16LE with a byte-order mark. Value lines are written by value_text, which import can read
 * back.
 */
#include "platform/regfile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {
namespace {

// Matched against the first non-blank line after trimming; any other header is refused.
constexpr const char* kVersion5 = "Windows Registry Editor Version 5.00";
constexpr const char* kVersion4 = "REGEDIT4";

// The file as UTF-8 text; `ansi` tells whether byte data of string types is in the ANSI code
// page (REGEDIT4) rather than UTF-16.
std::string decode(const std::string& bytes, bool& unicode_file) {
  // A UTF-16LE file (FF FE) is turned into UTF-8 and flagged. A UTF-8 byte-order mark is stripped.
  // Any other bytes are returned unchanged, so REGEDIT4 text is still ANSI here and
  // reg_import_text converts it later.
  unicode_file = false;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    unicode_file = true;
    return utf8_from_utf16_bytes(bytes.substr(2));
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  return bytes;
}

// Logical lines: continuation backslashes joined, line ends removed.
std::vector<std::pair<size_t, std::string>> logical_lines(const std::string& text) {
  std::vector<std::pair<size_t, std::string>> out;
  size_t number = 0, start = 0;
  std::string pending;
  size_t pending_line = 0;
  // The `<=` lets an empty text or a text ending in '\n' yield a final empty line; the loop leaves
  // through the break once `end` reaches the end.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    // Set only when no continuation is pending, so a joined line keeps the number of its first
    // piece.
    if (pending.empty()) pending_line = number;
    const std::string piece(trim(line));
    // Only value data (hex lists) is continued on the next line with a final backslash.
    const bool continues = !piece.empty() && piece.back() == '\\' && piece[0] != '[' &&
                           piece[0] != ';' &&
                           (pending.empty() ? piece.find('=') != std::string::npos : true);
    // A first piece needs an '=' to start a continuation, but later pieces continue whatever they
    // hold. Pieces are trimmed, so the indentation of continuation lines is dropped.
    if (continues) {
      pending += piece.substr(0, piece.size() - 1);
    } else {
      out.push_back({pending_line, pending + piece});
      pending.clear();
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  // A backslash on the very last line would otherwise lose the collected text.
  if (!pending.empty()) out.push_back({pending_line, pending});
  return out;
}

// Reads comma-separated groups of one or two hex digits, ignoring blanks. The position past the
// end acts as a final comma, so "" gives no bytes and a trailing comma is accepted, while ",," or
// "123" are refused. Example: "01, 2a" gives bytes 0x01 0x2A.
bool parse_hex_bytes(const std::string& text, std::string& out) {
  out.clear();
  std::string digits;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      if (digits.empty()) {
        // An empty group is refused only before a real comma.
        if (i < text.size()) return false;
        continue;
      }
      if (digits.size() > 2) return false;
      out += static_cast<char>(std::stoul(digits, nullptr, 16));
      digits.clear();
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  return true;
}

// Reads a quoted text with \\ and \" escapes starting at text[pos] == '"'; pos ends after it.
bool parse_quoted(const std::string& text, size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  out.clear();
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '\\' && pos + 1 < text.size()) {
      c = text[++pos];
      if (c == 'n')
        c = '\n';
      else if (c == 'r')
        c = '\r';
      else if (c == '0')
        c = '\0';
      out += c;
      continue;
    }
    if (c == '"') {
      ++pos;
      return true;
    }
    out += c;
  }
  return false;
}

// The root is the text before the first backslash, resolved by reg_root_from_name, so short forms
// such as "HKCU" work. A bare root gives an empty subkey, and trailing backslashes are dropped.
bool split_key_name(const std::string& full, reg_key& root, std::string& subkey) {
  const size_t slash = full.find('\\');
  const std::string root_name = full.substr(0, slash);
  const auto r = reg_root_from_name(root_name);
  if (!r) return false;
  root = reg_key::predefined(*r);
  subkey = slash == std::string::npos ? "" : full.substr(slash + 1);
  while (!subkey.empty() && subkey.back() == '\\') subkey.pop_back();
  return true;
}

// Full access in the 64-bit view, so paths are taken as stored and no WOW6432Node redirection
// applies.
constexpr uint32_t kAsStored = kKeyAllAccess | kKeyWow64_64Key;

// Keeps state from line to line: `current` is the key opened by the last key line, and `have_key`
// says whether value lines may write into it.
struct importer {
  bool unicode_data;  // string-type hex data is UTF-16 (version 5) rather than ANSI
  reg_key current;
  bool have_key = false;

  std::string fail(size_t line, const std::string& why) {
    return "line " + std::to_string(line) + ": " + why;
  }
  // A failed registry call, with what went wrong with the store when that was the cause.
  std::string fail(size_t line, const std::string& what, long rc) {
    std::string why = what + " (status " + std::to_string(rc) + ")";
    // The store's own explanation is added only for 1016, the status of a failed store operation.
    if (rc == kErrorRegistryIoFailed) why += ": " + registry_store_problem();
    return fail(line, why);
  }

  bool key_line(size_t line, const std::string& text, std::string& error) {
    // The last ']' closes the name, so a ']' inside the name is kept; text after it is ignored.
    const size_t close = text.rfind(']');
    if (close == std::string::npos) {
      error = fail(line, "missing ']' in key line");
      return false;
    }
    std::string name = text.substr(1, close - 1);
    if (name.find('\0') != std::string::npos) {
      error = fail(line, "a key name cannot hold a NUL character");
      return false;
    }
    const bool remove = !name.empty() && name[0] == '-';
    if (remove) name.erase(0, 1);
    reg_key root;
    std::string subkey;
    if (!split_key_name(name, root, subkey)) {
      error = fail(line, "unknown root key in \"" + name + "\"");
      return false;
    }
    // Cleared first, so after a delete or a failed key line, values are refused instead of landing
    // in the previous key.
    have_key = false;
    if (remove) {
      if (subkey.empty()) {
        error = fail(line, "a root key cannot be deleted");
        return false;
      }
      // Deleted as stored, like everything else in the file: no view redirection.
      reg_key stored_root;
      // A key that is already absent (2) counts as deleted, so the line succeeds.
      long rc = reg_open_key_utf8(root, "", kAsStored, stored_root);
      if (rc == kErrorSuccess) rc = reg_delete_tree(stored_root, subkey);
      if (rc != kErrorSuccess && rc != kErrorFileNotFound) {
        error = fail(line, "cannot delete key", rc);
        return false;
      }
      return true;
    }
    // Creates any missing parents and leaves the key open as `current` for the value lines that
    // follow.
    const long rc = reg_create_key_utf8(root, subkey, kAsStored, current);
    if (rc != kErrorSuccess) {
      error = fail(line, "cannot create key", rc);
      return false;
    }
    have_key = true;
    return true;
  }

  bool value_line(size_t line, const std::string& text, std::string& error) {
    if (!have_key) {
      error = fail(line, "value outside of a key");
      return false;
    }
    size_t pos = 0;
    std::string name;
    // The caller passes only trimmed, non-empty lines, so text[0] exists. '@' names the default
    // value, which has an empty name.
    if (text[0] == '@') {
      pos = 1;
    } else if (!parse_quoted(text, pos, name)) {
      error = fail(line, "bad value name");
      return false;
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= text.size() || text[pos] != '=') {
      error = fail(line, "missing '='");
      return false;
    }
    const std::string data(trim(text.substr(pos + 1)));
    long rc = kErrorSuccess;
    // Deleting an absent value succeeds.
    if (data == "-") {
      rc = reg_delete_value_utf8(current, name);
      if (rc == kErrorFileNotFound) rc = kErrorSuccess;
    } else if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      std::string value;
      // Only blanks may follow the closing quote. The value is stored as REG_SZ in UTF-16 with a
      // two-byte zero terminator.
      if (!parse_quoted(data, p, value) || trim(data.substr(p)).size() != 0) {
        error = fail(line, "bad string value");
        return false;
      }
      rc = reg_set_value_raw(current, name, kRegSz,
                             utf16_bytes_from_utf8(value) + std::string(2, '\0'));
    } else if (data.rfind("dword:", 0) == 0) {
      const std::string digits(trim(data.substr(6)));
      char* end = nullptr;
      // At most 8 hex digits keeps the value within 32 bits. Example: "dword:0000001f" is stored
      // little-endian as 1f 00 00 00.
      const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
      if (digits.empty() || digits.size() > 8 || *end != '\0') {
        error = fail(line, "bad dword value");
        return false;
      }
      std::string bytes(4, '\0');
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
      rc = reg_set_value_raw(current, name, kRegDword, bytes);
    } else if (data.rfind("hex", 0) == 0) {
      // "hex:" means REG_BINARY; "hex(N):" gives the type N in hexadecimal, so
      // "hex(7):41,00,00,00" is REG_MULTI_SZ.
      uint32_t type = kRegBinary;
      size_t colon = data.find(':');
      if (colon == std::string::npos) {
        error = fail(line, "bad hex value");
        return false;
      }
      // The text starts with "hex" and holds a colon, so it is at least four characters long. The
      // ')' must sit right before the colon, and blanks and signs are refused because strtoull
      // would accept them.
      if (data[3] == '(') {
        const size_t close = data.find(')');
        char* end = nullptr;
        const std::string type_text = data.substr(4, close == std::string::npos ? 0 : close - 4);
        const unsigned long long number = std::strtoull(type_text.c_str(), &end, 16);
        type = static_cast<uint32_t>(number);
        // A type is 32 bits: a longer number is refused rather than cut.
        if (type_text.empty() || *end != '\0' || close + 1 != colon || number > 0xFFFFFFFFull ||
            type_text.find_first_of("+- \t") != std::string::npos) {
          error = fail(line, "bad value type");
          return false;
        }
      } else if (colon != 3) {
        error = fail(line, "bad hex value");
        return false;
      }
      std::string bytes;
      if (!parse_hex_bytes(data.substr(colon + 1), bytes)) {
        error = fail(line, "bad hex bytes");
        return false;
      }
      // In REGEDIT4 files, string-type bytes are ANSI and are widened to UTF-16, so the store
      // holds them like version 5 data.
      if (!unicode_data && (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
        // REGEDIT4 keeps these in the ANSI code page.
        std::u16string wide;
        narrow_to_wide(bytes, ansi_code_page(), wide);
        bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
      }
      rc = reg_set_value_raw(current, name, type, bytes);
    } else {
      error = fail(line, "unknown value data \"" + data + "\"");
      return false;
    }
    if (rc != kErrorSuccess) {
      error = fail(line, "cannot write value", rc);
      return false;
    }
    return true;
  }
};

// Escapes only backslash and quote, the two characters parse_quoted needs to read the text back.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// "hex(N):aa,bb,..." wrapped at 80 columns the way regedit does.
std::string hex_data(const std::string& prefix, const std::string& bytes) {
  // `column` counts the characters on the current output line. After a comma, once it passes 76,
  // the line breaks with a backslash, CR LF and two blanks, and counting restarts at 2. Each byte
  // adds three columns with its comma.
  std::string out = prefix;
  size_t column = prefix.size();
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
    column += 2;
    if (i + 1 < bytes.size()) {
      out += ',';
      ++column;
      if (column > 76) {
        out += "\\\r\n  ";
        column = 2;
      }
    }
  }
  return out;
}

// REG_SZ is written as quoted text only if its UTF-16 holds no zero before the end and no CR or
// LF, since escape would leave those raw and break the line; otherwise it falls through to
// "hex(1):". A DWORD of exactly four bytes is read little-endian, so 1f 00 00 00 gives
// "dword:0000001f". Any other value is written as hex, with the type in hexadecimal.
std::string value_text(const reg_value_entry& v) {
  std::string line;
  if (v.name.empty()) {
    line = "@=";
  } else {
    line.push_back('"');
    line.append(escape(v.name)).append("\"=");
  }
  if (v.type == kRegSz && v.data.size() % 2 == 0) {
    std::string text = utf8_from_utf16_bytes(v.data);
    // A plain string has at most its terminating zero.
    const size_t zero = text.find('\0');
    if (zero == std::string::npos || zero == text.size() - 1) {
      if (zero != std::string::npos) text.pop_back();
      if (text.find_first_of("\r\n") == std::string::npos) return line + "\"" + escape(text) + "\"";
    }
  }
  if (v.type == kRegDword && v.data.size() == 4) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(v.data[i]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", value);
    return line + buf;
  }
  if (v.type == kRegBinary) return hex_data(line + "hex:", v.data);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
  return hex_data(line + prefix, v.data);
}

// Writes KEY and everything below it, depth first on a stack of its own. Returns the first
// failure, so that a damaged store never gives a short file.
long export_key(const reg_key& top, const std::string& top_name, std::string& out) {
  // An opened key and its full display name, waiting to be written.
  struct pending {
    reg_key key;
    std::string name;
  };
  // Subkeys are pushed in reverse, so siblings pop in sorted order, and each key's block is
  // written before its descendants.
  std::vector<pending> stack{{top, top_name}};
  while (!stack.empty()) {
    pending item = std::move(stack.back());
    stack.pop_back();
    std::vector<reg_value_entry> values;
    std::vector<std::string> subkeys;
    long rc = reg_values(item.key, values);
    if (rc == kErrorSuccess) rc = reg_subkey_names(item.key, subkeys);
    // Nothing reaches the caller's bytes until the whole walk has succeeded.
    if (rc != kErrorSuccess) return rc;
    out += "[" + item.name + "]\r\n";
    for (const reg_value_entry& v : values) out += value_text(v) + "\r\n";
    out += "\r\n";
    for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
      reg_key child;
      // Opened in the same 64-bit view that import writes to.
      rc = reg_open_key_utf8(item.key, *it, kKeyRead | kKeyWow64_64Key, child);
      if (rc == kErrorFileNotFound) continue;  // deleted meanwhile by someone else
      if (rc != kErrorSuccess) return rc;
      stack.push_back({child, item.name + "\\" + *it});
    }
  }
  return kErrorSuccess;
}

}  // namespace

std::string reg_value_line(const reg_value_entry& value) {
  return value_text(value);
}

bool reg_import_text(const std::string& file_bytes, std::string& error) {
  bool unicode_file = false;
  std::string text = decode(file_bytes, unicode_file);
  const auto lines = logical_lines(text);
  size_t first = 0;
  while (first < lines.size() && trim(lines[first].second).empty()) ++first;
  if (first == lines.size()) {
    error = "not a registry file: it is empty";
    return false;
  }
  const std::string header(trim(lines[first].second));
  bool version4 = false;
  if (header == kVersion4) {
    version4 = true;
    // An ANSI REGEDIT4 file is converted to UTF-8 as a whole and split again, so names and quoted
    // strings reach the store as UTF-8.
    if (!unicode_file) text = ansi_to_utf8(text);
  } else if (header != kVersion5) {
    error = "not a registry file: the first line must be \"" + std::string(kVersion5) + "\" or \"" +
            kVersion4 + "\"";
    return false;
  }
  const auto body = version4 && !unicode_file ? logical_lines(text) : lines;

  // Every return before commit drops the writes made so far.
  reg_transaction transaction;
  if (transaction.status() != kErrorSuccess) {
    error = "the registry store cannot be written: " + registry_store_problem();
    return false;
  }
  // Only version 5 files carry string-type hex data as UTF-16.
  importer imp{!version4, reg_key(), false};
  // Parsing starts after the header line; blank lines and ';' comments are skipped, and '[' marks
  // a key line.
  for (size_t i = first + 1; i < body.size(); ++i) {
    const std::string line(trim(body[i].second));
    if (line.empty() || line[0] == ';') continue;
    const bool ok = line[0] == '[' ? imp.key_line(body[i].first, line, error)
                                   : imp.value_line(body[i].first, line, error);
    if (!ok) return false;
  }
  if (transaction.commit() != kErrorSuccess) {
    error = "the registry store could not keep the changes: " + registry_store_problem();
    return false;
  }
  return true;
}

bool reg_import_file(const std::string& path, std::string& error) {
  std::string bytes;
  const read_status status = read_whole_file(path, bytes);
  if (status != read_status::ok) {
    // A missing file is told apart from other read failures.
    error = status == read_status::missing ? "file not found: " + path : "cannot read " + path;
    return false;
  }
  return reg_import_text(bytes, error);
}

long reg_export_text(const std::string& key_name, std::string& file_bytes) {
  reg_key root;
  std::string subkey;
  // An unknown root is reported like an absent key.
  if (!split_key_name(key_name, root, subkey)) return kErrorFileNotFound;
  reg_key key;
  const long rc = reg_open_key_utf8(root, subkey, kKeyRead | kKeyWow64_64Key, key);
  if (rc != kErrorSuccess) return rc;
  // The output uses the long root name, so "HKLM\Software" is written as
  // "HKEY_LOCAL_MACHINE\Software"; the subkey keeps the caller's spelling. split_key_name has
  // already resolved this root.
  std::string full = reg_root_name(*reg_root_from_name(key_name.substr(0, key_name.find('\\'))));
  if (!subkey.empty()) full += "\\" + subkey;
  std::string text = std::string(kVersion5) + "\r\n\r\n";
  if (const long export_rc = export_key(key, full, text); export_rc != kErrorSuccess)
    return export_rc;
  // `file_bytes` is set only when the export succeeds.
  file_bytes = "\xFF\xFE" + utf16_bytes_from_utf8(text);
  return kErrorSuccess;
}

long reg_export_file(const std::string& key_name, const std::string& path) {
  std::string bytes;
  const long rc = reg_export_text(key_name, bytes);
  if (rc != kErrorSuccess) return rc;
  // Any write failure is reported as 5.
  return write_whole_file(path, bytes) ? kErrorSuccess : kErrorAccessDenied;
}

}  // namespace platform
