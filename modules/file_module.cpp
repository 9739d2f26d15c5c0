/*
 * Implements js.file through CObjFile, whose GetMethodId maps names to ids for two entry points.
 * Invoke takes value arguments for write, attr, listdir and extract and passes every other id to
 * CObjRegsister::Invoke. InvokeText takes argument texts for the rest and returns 0 for ids it
 * does not know. Path arguments go through expand_path_variables before any platform call. Results
 * are stored as integers, texts, a byte stream or an object table; where a method stores nothing,
 * result stays as the caller gave it.
 */
#include "modules/file_module.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "modules/archive.h"
#include "modules/arguments.h"
#include "modules/path_variables.h"
#include "modules/shortcuts.h"
#include "modules/signatures.h"
#include "platform/codepage.h"
#include "platform/crypto.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pe_image.h"
#include "values/nocase_string.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

// The ids that GetMethodId returns and both Invoke paths switch on; "mkdir" and "createdir" share
// kMkdir.
enum file_method : int32_t {
  kExist = 1,
  kCreate = 2,
  kMkdir = 3,
  kDel = 4,
  kRmdir = 5,
  kSize = 6,
  kIsdir = 7,
  kCopy = 8,
  kMove = 9,
  kRename = 10,
  kRead = 11,
  kWrite = 12,
  kSign = 13,
  kTarget = 14,
  kTargetIcon = 15,
  kCreateLnk = 16,
  kCtime = 17,
  kMtime = 18,
  kAtime = 19,
  kVer = 20,
  kPath = 21,
  kMd5 = 22,
  kSizeToStr = 23,
  kAttr = 24,
  kListdir = 25,
  kExtract = 26,
};

constexpr method_name kMethods[] = {
    {"exist", kExist},
    {"create", kCreate},
    {"mkdir", kMkdir},
    {"createdir", kMkdir},
    {"del", kDel},
    {"rmdir", kRmdir},
    {"size", kSize},
    {"isdir", kIsdir},
    {"copy", kCopy},
    {"move", kMove},
    {"rename", kRename},
    {"read", kRead},
    {"write", kWrite},
    {"sign", kSign},
    {"target", kTarget},
    {"targeticon", kTargetIcon},
    {"createlnk", kCreateLnk},
    {"ctime", kCtime},
    {"mtime", kMtime},
    {"atime", kAtime},
    {"ver", kVer},
    {"path", kPath},
    {"md5", kMd5},
    {"size_to_str", kSizeToStr},
    {"attr", kAttr},
    {"listdir", kListdir},
    {"extract", kExtract},
};

// FindFirstFile patterns are built in a MAX_PATH buffer.
constexpr size_t kMaxPath = 260;
// Windows file time of 1970-01-01 00:00 UTC.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

// A missing argument is expanded as "", so every method gets a path string even without arguments.
std::string path_argument(const char* const* args, int argc, int index) {
  return expand_path_variables(argument_text(args, argc, index));
}

// A path for the functions that take UTF-16, converted with the thread's ANSI code page.
std::u16string ansi_to_wide(const std::string& path) {
  std::u16string wide;
  platform::narrow_to_wide(path, platform::ansi_code_page(), wide);
  return wide;
}

void store_i8(value_ref& result, int64_t n) {
  result = i8_value(n);
}

// The C runtime's _atoi64: optional blanks and sign, then decimal digits; out-of-range values
// saturate.
int64_t read_atoi64(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint64_t n = 0;
  const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + static_cast<uint64_t>(*text - '0');
    if (n > limit) n = limit;
  }
  // 0 - n is computed in unsigned arithmetic, which turns the limit INT64_MAX + 1 into INT64_MIN
  // when it is cast back.
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

// A drive root, however spelled, is refused before anything is looked at below it.
void invoke_rmdir(const std::string& path, value_ref& result) {
  // An empty path gives 0 without any call. The volume-root test runs before the tree removal.
  const bool removed =
      !path.empty() && !platform::names_volume_root(path) && platform::remove_folder_tree(path);
  store_i8(result, removed ? 1 : 0);
}

void invoke_create(const std::string& path, value_ref& result) {
  // An existing path gives 2 without an attempt. create_new_file can still report exists if an
  // entry appears in between; 1 means created, 0 failed.
  if (platform::path_exists(path)) return store_i8(result, 2);
  switch (platform::create_new_file(path)) {
    case platform::create_outcome::created:
      return store_i8(result, 1);
    case platform::create_outcome::exists:
      return store_i8(result, 2);
    case platform::create_outcome::failed:
      return store_i8(result, 0);
  }
}

// The folder and its parents; an existing entry of that name counts as success, as the
// shell's "already exists" answers do.
void invoke_mkdir(const std::string& path, value_ref& result) {
  const bool ok = platform::path_exists(path) || platform::create_directories(path);
  store_i8(result, ok ? 1 : 0);
}

void invoke_size(const std::string& path, value_ref& result) {
  platform::read_only_file file;
  // A file that cannot be opened gives 0, the same as an empty file.
  store_i8(result, file.open(path) ? static_cast<int64_t>(file.size()) : 0);
}

void invoke_read(const char* const* args, int argc, value_ref& result) {
  platform::read_only_file file;
  if (!file.open(path_argument(args, argc, 0))) return;
  const uint64_t size = file.size();
  // The offset is read with the _atoi64 rules, while the length is read with read_integer, which
  // also accepts hex. Both are cut to 32 bits. With a 100-byte file, offset 90 and length 20 give
  // 10 bytes; an offset of 100 or more, or a length of 0, store nothing.
  const uint64_t offset = static_cast<uint32_t>(read_atoi64(argument_text(args, argc, 1)));
  if (offset >= size) return;
  uint64_t length = size - offset;
  if (argc >= 3) {
    const uint64_t wanted = static_cast<uint32_t>(read_integer(argument_text(args, argc, 2)));
    if (wanted < length) length = wanted;
  }
  if (length == 0 || length > UINT32_MAX) return;
  auto stream = std::make_unique<varstream>();
  const uint32_t count = static_cast<uint32_t>(length);
  // If the reserve or the read falls short, the unique_ptr frees the stream. The result value
  // takes ownership only after a full read.
  if (stream->reserve(count) < count || !file.read_at(offset, stream->data(), count)) return;
  stream->set_length(count);
  result = new_value();
  result->set_stream(stream.release());
}

// Seconds since 1970 of a Windows file time, truncated toward zero.
uint64_t unix_seconds(uint64_t file_time) {
  const int64_t since_epoch = static_cast<int64_t>(file_time) - kUnixEpochFileTime;
  // Example: a file time 25,000,000 ticks after the epoch is 2.5 seconds and gives 2.
  return static_cast<uint64_t>(since_epoch / 10000000);
}

void invoke_time(int32_t id, const std::string& path, value_ref& result) {
  platform::file_times times;
  if (!platform::get_file_times(path, times)) return;
  // ctime reads the creation time and mtime the last write; any other id (atime) reads the last
  // access. If reading the times fails, result is left as it was.
  const uint64_t t = id == kCtime   ? times.creation
                     : id == kMtime ? times.last_write
                                    : times.last_access;
  result = ui8_value(unix_seconds(t));
}

void invoke_md5(const std::string& path, value_ref& result) {
  // Presetting "" means a missing, unreadable or empty file all give empty text, not the MD5 of
  // empty input.
  result = text_value("");
  platform::read_only_file file;
  if (!file.open(path) || file.size() == 0) return;
  platform::digest md5(platform::digest_algorithm::md5);
  // The file is hashed in 64 KiB chunks, so large files are never loaded whole. A failed read or
  // update leaves the preset "".
  std::vector<unsigned char> buffer(1 << 16);
  for (uint64_t at = 0; at < file.size();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.size() - at));
    if (!file.read_at(at, buffer.data(), n) || !md5.update(buffer.data(), n)) return;
    at += n;
  }
  const std::optional<std::vector<uint8_t>> digest = md5.finish();
  if (!digest) return;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : *digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  result = text_value(text.c_str());
}

void invoke_write(value_ref* args, int argc, value_ref& result) {
  if (argc < 2) return;
  const std::string path = expand_path_variables(to_text(args[0]));
  // The result is set to 0 before the data is examined. On success it becomes the byte count that
  // append_to_file reports as written. A string is appended as its text; a stream is appended as
  // its bytes.
  store_i8(result, 0);
  const _variant_& data = *args[1];
  std::string text;
  const void* bytes = nullptr;
  size_t count = 0;
  if (data.is_string()) {
    text = data.to_text();
    bytes = text.data();
    count = text.size();
  } else if (const varstream* stream = data.stream_ptr()) {
    bytes = stream->data();
    count = stream->length();
  }
  size_t written = 0;
  if (platform::append_to_file(path, bytes, count, written)) store_i8(result, written);
}

// A host path given as such ("/tmp/x") keeps its own separator.
std::string child_path(const std::string& folder, const std::string& name) {
  // "C:\dir" with "a" gives "C:\dir\a", and "/tmp" gives "/tmp/a". A folder that already ends in
  // either separator is joined as it is.
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + (folder.starts_with('/') ? "/" : "\\") + name;
}

void invoke_listdir(value_ref* args, int argc, value_ref& result) {
  if (argc < 1 || !args[0]->is_string()) return;
  const std::string folder = expand_path_variables(to_text(args[0]));
  if (!platform::is_directory(folder)) return;
  // If the "*.*" search pattern for this folder would reach 260 characters, nothing is listed and
  // result is not set.
  if (child_path(folder, "*.*").size() >= kMaxPath) return;
  std::vector<platform::directory_entry> entries;
  if (!platform::list_directory(folder, entries)) return;
  // The table is made only after the listing succeeds. Names are appended in the order
  // list_directory gives them, without "." and "..".
  auto table = new varobject();
  result = new_value();
  result->set_object(table);
  for (const platform::directory_entry& entry : entries)
    if (entry.name != "." && entry.name != "..") table->Append(text_value(entry.name.c_str()));
}

// createlnk(name, target, arguments [, icon [, class_id, as_namespace]]).
void invoke_createlnk(const char* const* args, int argc, value_ref& result) {
  if (argc < 3) return;
  const std::string name = path_argument(args, argc, 0);
  const std::string target = path_argument(args, argc, 1);
  const std::string arguments = argument_text(args, argc, 2);
  // The icon defaults to the target path. The arguments text and the class id are passed without
  // path expansion.
  const std::string icon = argc >= 4 ? path_argument(args, argc, 3) : target;
  const bool as_namespace = argc >= 6 && read_integer(argument_text(args, argc, 5)) != 0;
  const bool made = as_namespace ? register_namespace_entry(argument_text(args, argc, 4), name,
                                                            target, arguments, icon)
                                 : create_desktop_shortcut(name, target, arguments, icon);
  store_i8(result, made ? 1 : 0);
}

}  // namespace

std::string format_byte_size(uint32_t bytes) {
  // Example: 1536 bytes is under 10 KB, so two decimals are used. 1536 * 100 / 1024 = 150, which
  // gives "1.50 KB". Fractions are truncated, not rounded.
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  struct unit {
    uint64_t divisor;
    const char* name;
  };
  static constexpr unit kUnits[] = {{1ull << 10, "KB"}, {1ull << 20, "MB"}, {1ull << 30, "GB"}};
  // Below 10 units two decimals, below 100 one, below 1000 none; 1000 units and more move on
  // to the next unit ("0.97 MB").
  for (size_t u = 0; u < std::size(kUnits); ++u) {
    const uint64_t divisor = kUnits[u].divisor;
    const bool last = u + 1 == std::size(kUnits);
    int decimals = -1;
    if (bytes < 10 * divisor)
      decimals = 2;
    else if (bytes < 100 * divisor)
      decimals = 1;
    else if (bytes < 1000 * divisor || last)
      decimals = 0;
    if (decimals < 0) continue;
    const uint64_t scale = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
    const uint64_t scaled = uint64_t{bytes} * scale / divisor;
    std::string text = std::to_string(scaled / scale);
    if (decimals > 0) {
      std::string fraction = std::to_string(scaled % scale);
      // Leading zeros are restored: 1034 bytes gives scaled 100, remainder 0, fraction "00", and
      // so "1.00 KB".
      fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
      text += "." + fraction;
    }
    return text + " " + kUnits[u].name;
  }
  return {};
}

std::string file_version_text(const std::string& path) {
  platform::file_pe_source source;
  platform::pe_image image;
  std::optional<platform::version_info> info;
  if (source.open(path) && image.open(source)) info = platform::read_version_info(image);
  if (!info || !info->fixed) return "0.0.0.0";
  const platform::fixed_file_info& f = *info->fixed;
  char text[64];
  // Each part is the high or low 16 bits of the two 32-bit file version words, printed as four
  // dotted numbers.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", f.file_version_ms >> 16,
                f.file_version_ms & 0xFFFF, f.file_version_ls >> 16, f.file_version_ls & 0xFFFF);
  return text;
}

int32_t CObjFile::GetMethodId(const char* name) {
  return find_method_id(kMethods, name);
}

int CObjFile::Invoke(int32_t id, value_ref* args, int argc, value_ref& result) {
  switch (id) {
    case kWrite:
      invoke_write(args, argc, result);
      return 1;
    case kAttr:
      if (argc >= 1)
        result = ui8_value(platform::get_file_attributes(expand_path_variables(to_text(args[0]))));
      return 1;
    case kListdir:
      invoke_listdir(args, argc, result);
      return 1;
    case kExtract: {
      // Both arguments must be string values. Otherwise the result is 0 and nothing is extracted.
      const bool texts = argc >= 2 && args[0]->is_string() && args[1]->is_string();
      const bool done = texts && extract_archive(expand_path_variables(to_text(args[0])),
                                                 expand_path_variables(to_text(args[1])));
      store_i8(result, done ? 1 : 0);
      return 1;
    }
    default:
      return CObjRegsister::Invoke(id, args, argc, result);
  }
}

int CObjFile::InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) {
  // The first argument is expanded once for every id, including ids that do not treat it as a
  // path.
  const std::string p = path_argument(args, argc, 0);
  switch (id) {
    case kExist:
      store_i8(result, platform::path_exists(p) ? 1 : 0);
      break;
    case kCreate:
      invoke_create(p, result);
      break;
    case kMkdir:
      invoke_mkdir(p, result);
      break;
    case kDel:
      store_i8(result, platform::delete_file(p) ? 1 : 0);
      break;
    case kRmdir:
      invoke_rmdir(p, result);
      break;
    case kSize:
      invoke_size(p, result);
      break;
    case kIsdir:
      store_i8(result, platform::is_directory(p) ? 1 : 0);
      break;
    case kCopy: {
      // Unlike move and rename, copy stores 0 when the destination is missing.
      if (argc < 2) {
        store_i8(result, 0);
        break;
      }
      // Overwriting is refused by default; only an explicit third argument that reads as 0 allows
      // it.
      const bool fail_if_exists = argc < 3 || read_int(args[2]) != 0;
      store_i8(result, platform::copy_file(p, path_argument(args, argc, 1), fail_if_exists));
      break;
    }
    case kMove: {
      if (argc < 2) break;
      // A third argument is taken as raw move flags (hex allowed). Without it, and always for
      // rename, only kMoveFileCopyAllowed is passed.
      const uint32_t flags =
          argc >= 3 ? static_cast<uint32_t>(read_integer(args[2])) : platform::kMoveFileCopyAllowed;
      store_i8(result, platform::move_file(p, path_argument(args, argc, 1), flags));
      break;
    }
    case kRename:
      if (argc < 2) break;
      store_i8(result, platform::move_file(p, path_argument(args, argc, 1),
                                           platform::kMoveFileCopyAllowed));
      break;
    case kRead:
      invoke_read(args, argc, result);
      break;
    case kCtime:
    case kMtime:
    case kAtime:
      invoke_time(id, p, result);
      break;
    case kVer:
      result = text_value(file_version_text(p).c_str());
      break;
    case kPath:
      result = text_value(p.c_str());
      break;
    case kMd5:
      invoke_md5(p, result);
      break;
    case kSizeToStr:
      // The number is cut to 32 bits before formatting, so larger values wrap.
      result = text_value(
          format_byte_size(static_cast<uint32_t>(read_integer(argument_text(args, argc, 0))))
              .c_str());
      break;
    case kSign:
      // The path is converted to UTF-16 through the ANSI code page before the publisher check.
      store_i8(result, maker_signed(ansi_to_wide(p)) ? 1 : 0);
      break;
    case kTarget:
    case kTargetIcon:
      // Only paths that names_shortcut accepts get a result. The flag selects the icon text
      // instead of the target.
      if (names_shortcut(p)) result = text_value(shortcut_text(p, id == kTargetIcon).c_str());
      break;
    case kCreateLnk:
      invoke_createlnk(args, argc, result);
      break;
    default:
      // Unknown ids return 0 without storing a result, so the caller can tell them apart from
      // handled ones.
      return 0;
  }
  return 1;
}

}  // namespace os
