/*
 * Classifies each line of INI text as a section header, an entry or other. Reads, key lists and
 * writes walk those lines while tracking whether they are inside the named section. load finds the
 * file, taking a bare name as one in the Windows folder, and turns UTF-16 text with a byte-order
 * mark into ANSI. A write rebuilds the whole text with CRLF line ends and replaces the file at
 * once.
 */
#include "platform/ini.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace platform {
namespace {

struct line_info {
  enum kind_t { other, section, entry } kind = other;
  std::string name;   // section or key name, trimmed
  std::string value;  // entry value, trimmed
};

// Splits on '\n' and drops one trailing '\r', so CRLF and LF files read alike. A final '\n' adds
// no empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

line_info classify(const std::string& raw) {
  line_info info;
  const std::string line(trim(raw));
  if (line.empty() || line[0] == ';') return info;
  if (line[0] == '[') {
    const size_t close = line.find(']');
    info.kind = line_info::section;
    // A header without ']' takes the rest of the line as its name, so "[ Main" names "Main".
    info.name = std::string(
        trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
    return info;
  }
  // Any other line is an entry, split at the first '='. So "a = b = c" gives key "a" and value "b
  // = c", and a line without '=' is a key with an empty value.
  const size_t eq = line.find('=');
  info.kind = line_info::entry;
  info.name = std::string(trim(line.substr(0, eq)));
  if (eq != std::string::npos) info.value = std::string(trim(line.substr(eq + 1)));
  return info;
}

// Quotes are removed only when the first and last characters are the same quote mark and there are
// at least two characters.
std::string unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Turns a UTF-16 file (with byte-order mark) into ANSI text; other files pass unchanged.
std::string decode_file_text(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // The bytes after the FF FE mark are taken two at a time as char16_t in host byte order. An
    // odd last byte is dropped by the halved count.
    std::u16string wide(reinterpret_cast<const char16_t*>(bytes.data() + 2),
                        (bytes.size() - 2) / 2);
    std::string out;
    wide_to_narrow(wide, ansi_code_page(), out);
    return out;
  }
  // A UTF-8 byte-order mark is only stripped; the text is not converted.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  return bytes;
}

std::string host_file(const std::string& path) {
  // A name with no separator and no ':' is looked up in the Windows folder, e.g. "win.ini" becomes
  // that folder plus "\win.ini". If the folder is not known, the name is translated as it stands.
  if (path.find_first_of("\\/") == std::string::npos && path.find(':') == std::string::npos) {
    std::string windows;
    if (special_folder_path(kCsidlWindows, false, windows))
      return windows_to_host_path(windows + "\\" + path);
  }
  return windows_to_host_path(path);
}

std::string load(const std::string& path) {
  std::string bytes;
  // A missing file and an unreadable one both yield empty text, which reads as having no sections.
  if (read_whole_file(host_file(path), bytes) != read_status::ok) return {};
  return decode_file_text(bytes);
}

}  // namespace

std::optional<std::string> ini_read_text(const std::string& text, const std::string& section,
                                         const std::string& key) {
  bool in_section = false;
  for (const std::string& raw : split_lines(text)) {
    const line_info info = classify(raw);
    if (info.kind == line_info::section) {
      // Each later header with the same name enters the section again, so repeated sections are
      // searched as one and the first matching key wins.
      in_section = iequals(info.name, section);
    } else if (in_section && info.kind == line_info::entry && iequals(info.name, key)) {
      return unquote(info.value);
    }
  }
  return std::nullopt;
}

std::string ini_write_text(const std::string& text, const std::string& section,
                           const std::optional<std::string>& key,
                           const std::optional<std::string>& value) {
  std::vector<std::string> lines = split_lines(text);
  std::vector<std::string> out;
  bool in_section = false, section_seen = false, written = false;
  size_t insert_at = std::string::npos;  // after the last entry of the section
  for (const std::string& raw : lines) {
    const line_info info = classify(raw);
    if (info.kind == line_info::section) {
      in_section = iequals(info.name, section);
      if (in_section) {
        section_seen = true;
        if (!key) continue;  // dropping the section header
        out.push_back(raw);
        // insert_at starts just after the header, so a new key in a section with no entries
        // follows the header directly.
        insert_at = out.size();
        continue;
      }
    } else if (in_section) {
      if (!key) continue;  // dropping the section's lines
      if (info.kind == line_info::entry && iequals(info.name, *key)) {
        // Only the first matching entry is rewritten in place. Later duplicates are dropped, and
        // with no value every match goes.
        if (value && !written) out.push_back(info.name + "=" + *value);
        written = true;
        insert_at = out.size();
        continue;
      }
      // A non-matching entry moves insert_at past itself. New keys therefore follow the section's
      // last entry rather than any blank or comment lines after it.
      if (info.kind == line_info::entry) insert_at = out.size() + 1;
    }
    out.push_back(raw);
  }
  if (key && value && !written) {
    if (section_seen) {
      // With repeated sections, insert_at belongs to the last one seen, since each matching header
      // resets it.
      out.insert(out.begin() + static_cast<long>(insert_at), *key + "=" + *value);
    } else {
      out.push_back("[" + section + "]");
      out.push_back(*key + "=" + *value);
    }
  }
  std::string joined;
  for (const std::string& line : out) joined += line + "\r\n";
  return joined;
}

std::optional<std::string> ini_read(const std::string& path, const std::string& section,
                                    const std::string& key) {
  return ini_read_text(load(path), section, key);
}

std::vector<std::string> ini_sections(const std::string& path) {
  std::vector<std::string> names;
  for (const std::string& raw : split_lines(load(path))) {
    const line_info info = classify(raw);
    if (info.kind != line_info::section) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || iequals(n, info.name);
    if (!seen) names.push_back(info.name);
  }
  return names;
}

std::vector<std::string> ini_keys(const std::string& path, const std::string& section) {
  std::vector<std::string> names;
  bool in_section = false;
  for (const std::string& raw : split_lines(load(path))) {
    const line_info info = classify(raw);
    if (info.kind == line_info::section)
      in_section = iequals(info.name, section);
    else if (in_section && info.kind == line_info::entry)
      names.push_back(info.name);
  }
  return names;
}

bool ini_write(const std::string& path, const std::string& section,
               const std::optional<std::string>& key, const std::optional<std::string>& value) {
  const std::string host = host_file(path);
  std::string current;
  const read_status status = read_whole_file(host, current);
  // A missing file starts from empty text and is created by the write; only an unreadable file
  // stops it.
  if (status == read_status::failed) return false;
  const std::string text = ini_write_text(decode_file_text(current), section, key, value);
  return write_whole_file(host, text);
}

}  // namespace platform
