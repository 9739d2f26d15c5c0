/*
 * Implements the script classes cfile and cpath. A cfile wraps a stdio stream opened through the
 * platform layer and mirrors the stream's address in its "handle" entry. A cpath keeps its text in
 * a "path" entry and rereads it on each call, so its methods act on whatever that entry holds at
 * the time. Each class maps method names to ids through a name table. Names not in the table go to
 * varobject, and ids the switch does not handle return 1 with no result.
 */
#include "system/file_classes.h"

#include <algorithm>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/runtime_file.h"
#include "values/builtin_object.h"
#include "values/host_module.h"
#include "values/limits.h"
#include "values/nocase_string.h"
#include "values/varstream.h"

namespace os {
namespace {

// Ids start at 1; find_method_id maps a name from kFileMethods to these values.
enum file_method : int32_t {
  kIsOpen = 1,
  kSeek,
  kRead,
  kReadLine,
  kReadLines,
  kWrite,
  kOpen,
  kTell,
  kEof,
  kClose,
  kSetReadlineBufferLength,
  kFlush,
};

const method_name kFileMethods[] = {
    {"isopen", kIsOpen},
    {"seek", kSeek},
    {"read", kRead},
    {"readline", kReadLine},
    {"readlines", kReadLines},
    {"write", kWrite},
    {"open", kOpen},
    {"tell", kTell},
    {"eof", kEof},
    {"close", kClose},
    {"set_readline_buffer_length", kSetReadlineBufferLength},
    {"flush", kFlush},
};

enum path_method : int32_t {
  kIsFile = 1,
  kIsDir,
  kMkdir,
  kRm,
  kListdir,
  kIsRelative,
  kRelativeTo,
  kParent,
  kName,
};

const method_name kPathMethods[] = {
    {"is_file", kIsFile},
    {"is_dir", kIsDir},
    {"mkdir", kMkdir},
    {"rm", kRm},
    {"listdir", kListdir},
    {"is_relative", kIsRelative},
    {"relative_to", kRelativeTo},
    {"parent", kParent},
    {"name", kName},
};

// Reads go in pieces of this size, so a count asks for no more memory than the file gives.
constexpr size_t kReadPiece = 64 * 1024;
// Tables written by write nest at most this deep (a table that holds itself ends there).
constexpr int kMaxWriteNesting = 64;
// A listing's path with "\*.*" appended must fit a MAX_PATH buffer.
constexpr size_t kMaxPath = 260;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// PathIsRelative: a path is absolute when it starts with a backslash or has a drive colon.
bool path_is_relative(const std::string& text) {
  if (text.empty()) return true;
  // A first byte that is a DBCS lead byte starts a two-byte character, so neither the backslash
  // nor the colon test can apply and the path counts as relative.
  if (platform::is_dbcs_lead_byte(platform::ansi_code_page(), static_cast<unsigned char>(text[0])))
    return true;
  // "\\srv\\x" and "C:x" are absolute; "dir\\x" and "/x" are relative, since only a leading
  // backslash is tested.
  return !(text[0] == '\\' || (text.size() >= 2 && text[1] == ':'));
}

value_ref detected_text(const std::string& text) {
  value_ref v = new_value();
  v->set_text(text);
  return v;
}

}  // namespace

// ---- cfile ----

file::file(value_ref* args, int argc) {
  // The entry exists from the start as an unsigned 0, so isopen and tell find it even when no file
  // was opened.
  mark_builtin(*this, "cfile");
  AddNamed("handle", ui8_value(0));
  open(args, argc);
}

file::~file() {
  // A stream nobody can reach any more is closed with its object.
  if (stream_) std::fclose(stream_);
}

// With no arguments nothing is opened; the mode defaults to "r"; a path or mode that is not a
// string leaves the stream null. In every case that gets this far, handle is set to the stream's
// address, 0 on failure.
void file::open(value_ref* args, int argc) {
  if (argc < 1) return;
  const bool path_ok = args[0]->is_string();
  const bool mode_ok = argc < 2 || args[1]->is_string();
  const std::string mode = argc >= 2 && mode_ok ? args[1]->text_ptr() : "r";
  stream_ = path_ok && mode_ok ? platform::open_runtime_file(args[0]->text_ptr(), mode) : nullptr;
  SetNamed("handle", ui8_value(reinterpret_cast<uintptr_t>(stream_)));
}

// Safe to call twice: a closed stream is null and skipped.
void file::close() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
}

int32_t file::GetMethodId(const char* name) {
  const int32_t id = find_method_id(kFileMethods, name);
  return id != kNoMethod ? id : varobject::GetMethodId(name);
}

// The result is always a stream value, empty when the file is closed or the count is 0 or above
// 0xFFFFFFFF. A count of 100000 reads 65536 and then 34464 bytes; a short read ends the loop.
void file::read(value_ref* args, int argc, value_ref& result) {
  auto* stream = new varstream();
  result = new_value();
  result->set_stream(stream);
  const uint64_t count = argc >= 1 ? args[0]->to_ui8() : 0;
  if (!stream_ || count == 0 || count > 0xFFFFFFFFull) return;
  std::vector<unsigned char> piece(std::min<uint64_t>(count, kReadPiece));
  uint64_t left = count;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    const size_t got = std::fread(piece.data(), 1, want, stream_);
    if (got > 0) stream->append(piece.data(), static_cast<uint32_t>(got));
    left -= got;
    if (got < want) break;
  }
}

// The next line, line feed included, read a character at a time, so the position after it
// is exact in text mode too (no position arithmetic over translated line ends).
void file::readline(value_ref& result) {
  std::string line;
  int c = 0;
  // A line stops at kMaxTextLength characters, and the rest of a longer line is left for the next
  // call. At end of file nothing is read and result is left as it was.
  while (line.size() < kMaxTextLength && (c = std::getc(stream_)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (!line.empty()) result = detected_text(line);
}

// Reads the remainder, stopping once kMaxTextLength is reached (the last piece may pass it), and
// splits it after each line feed, keeping the feed. "a\nb" gives "a\n" and "b".
void file::readlines(value_ref& result) {
  // The end-of-file flag is set only after a read has hit the end, so a stream that is exactly at
  // the end still reads once and returns nothing.
  if (std::feof(stream_)) return;
  std::string rest;
  std::vector<char> piece(kReadPiece);
  size_t got = 0;
  while (rest.size() < kMaxTextLength &&
         (got = std::fread(piece.data(), 1, piece.size(), stream_)) > 0)
    rest.append(piece.data(), got);
  if (rest.empty()) return;
  auto* lines = new varobject();
  result = new_value();
  result->set_object(lines);
  size_t start = 0;
  while (start < rest.size()) {
    const size_t feed = rest.find('\n', start);
    const size_t end = feed == std::string::npos ? rest.size() : feed + 1;
    lines->Append(detected_text(rest.substr(start, end - start)));
    start = end;
  }
}

// Returns the bytes written. Streams are written raw and tables item by item in index order,
// skipping empty items; any other value is written as its text. A table at depth 64 writes
// nothing.
uint64_t file::write_value(const _variant_& value, int depth) {
  if (value.is_stream()) {
    const varstream* s = value.stream_ptr();
    return s->data() ? std::fwrite(s->data(), 1, s->length(), stream_) : 0;
  }
  if (value.is_object()) {
    if (depth >= kMaxWriteNesting) return 0;
    varobject* table = value.object_ptr();
    uint64_t total = 0;
    for (int i = 0; i < table->Size(); ++i) {
      const value_ref item = table->LookupAt(i);
      if (item && !item->is_empty()) total += write_value(*item, depth + 1);
    }
    return total;
  }
  const std::string text = value.to_text();
  return std::fwrite(text.data(), 1, text.size(), stream_);
}

// Finds the end by seeking there and restores the old position afterwards; a closed file counts as
// at its end.
int64_t file::at_end() {
  if (!stream_) return 1;
  const int64_t here = platform::tell_runtime_file(stream_);
  platform::seek_runtime_file(stream_, 0, SEEK_END);
  const int64_t end = platform::tell_runtime_file(stream_);
  platform::seek_runtime_file(stream_, here, SEEK_SET);
  return here == end ? 1 : 0;
}

int file::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref*, int) {
  switch (id) {
    case kIsOpen: {
      const value_ref& handle = own_entry(*this, "handle");
      // Both the stream and an unsigned, nonzero handle entry are required, so a script that
      // overwrites handle makes isopen return 0.
      result = ui8_value(stream_ && handle && handle->is_ui8() && handle->to_ui8() != 0 ? 1 : 0);
      return 1;
    }
    case kSeek:
      // The arguments are the offset and then the origin; -1 is returned when either is missing or
      // the file is closed.
      result = i8_value(argc < 2 || !stream_
                            ? -1
                            : platform::seek_runtime_file(stream_, args[0]->to_i8(),
                                                          static_cast<int>(args[1]->to_i8())));
      return 1;
    case kRead:
      read(args, argc, result);
      return 1;
    case kReadLine:
      if (stream_) readline(result);
      return 1;
    case kReadLines:
      if (stream_) readlines(result);
      return 1;
    case kWrite: {
      uint64_t total = 0;
      // The result is the total bytes written over all arguments, 0 when the file is closed.
      for (int i = 0; stream_ && i < argc; ++i) total += write_value(*args[i], 0);
      result = ui8_value(total);
      return 1;
    }
    case kOpen:
      // Any current stream is closed first. The result is the new stream's address, 0 when the
      // open failed.
      close();
      SetNamed("handle", ui8_value(0));
      open(args, argc);
      result = ui8_value(reinterpret_cast<uintptr_t>(stream_));
      return 1;
    case kTell: {
      const value_ref& handle = own_entry(*this, "handle");
      // close stores handle as a signed 0, so after close tell gives no result until open stores
      // an unsigned handle again.
      if (!handle || !handle->is_ui8()) return 1;
      result = i8_value(stream_ ? platform::tell_runtime_file(stream_) : 0);
      return 1;
    }
    case kEof:
      result = i8_value(at_end());
      return 1;
    case kClose:
      // Closing an already closed file returns 0; a real close returns 1.
      if (!stream_) {
        result = i8_value(0);
        return 1;
      }
      close();
      SetNamed("handle", i8_value(0));
      result = i8_value(1);
      return 1;
    case kSetReadlineBufferLength:
      // Lines are read whole whatever the length; it is kept for scripts that read it back.
      if (argc >= 1) line_buffer_ = args[0]->to_ui8();
      return 1;
    case kFlush:
      // Gives fflush's own result, 0 on success, or -1 when the file is closed.
      result = i8_value(stream_ ? std::fflush(stream_) : -1);
      return 1;
    default:
      return 1;  // table methods are not offered by this class
  }
}

// ---- cpath ----

path::path(value_ref* args, int argc) {
  mark_builtin(*this, "cpath");
  // The "path" entry exists only when exactly one argument is given; otherwise every method finds
  // no path.
  if (argc == 1) AddNamed("path", args[0]);
}

// Reads the entry afresh each time; false when it is missing or not a string.
bool path::text(std::string& out) {
  const value_ref& p = own_entry(*this, "path");
  if (!p || !p->is_string()) return false;
  out = p->text_ptr();
  return true;
}

int32_t path::GetMethodId(const char* name) {
  const int32_t id = find_method_id(kPathMethods, name);
  return id != kNoMethod ? id : varobject::GetMethodId(name);
}

// The result is always a table, empty when there is no path, the path is not a directory, the
// listing fails, or the path is too long: with 4 more characters it must stay below 260, so 256
// characters are already refused.
void path::listdir(value_ref& result) {
  auto* names = new varobject();
  result = new_value();
  result->set_object(names);
  std::string folder;
  if (!text(folder) || folder.size() + 4 >= kMaxPath || !platform::is_directory(folder)) return;
  std::vector<platform::directory_entry> entries;
  if (!platform::list_directory(folder, entries)) return;
  for (const platform::directory_entry& e : entries)
    if (e.name != "." && e.name != "..") names->Append(detected_text(e.name));
}

// Matches base as a prefix without regard to case, and only at a separator boundary. With full
// "C:\\a\\b" and base "c:\\a" or "C:\\a\\", the result is "b". With full "C:\\ab\\d" and base
// "C:\\a" there is no result. A full path equal to base with a trailing separator gives "".
void path::relative_to(value_ref* args, int argc, value_ref& result) {
  std::string full;
  if (argc < 1 || !text(full)) return;
  const std::string base = args[0]->to_text();
  if (base.empty() || full.size() < base.size() ||
      !equals_nocase(std::string_view(full).substr(0, base.size()), base))
    return;
  if (!is_separator(base.back()) && !(full.size() > base.size() && is_separator(full[base.size()])))
    return;
  size_t at = base.size();
  while (at < full.size() && is_separator(full[at])) ++at;
  result = detected_text(full.substr(at));
}

int path::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref*, int) {
  std::string p;
  // The path is read once per call, before the method is chosen.
  const bool has_path = text(p);
  switch (id) {
    case kIsFile: {
      const uint32_t bits =
          has_path ? platform::get_file_attributes(p) : platform::kInvalidFileAttributes;
      result = i8_value(bits != platform::kInvalidFileAttributes &&
                                !(bits & platform::kFileAttributeDirectory)
                            ? 1
                            : 0);
      return 1;
    }
    case kIsDir:
      // A directory yields the directory attribute's value rather than 1.
      result =
          i8_value(has_path && platform::is_directory(p) ? platform::kFileAttributeDirectory : 0);
      return 1;
    case kMkdir:
      // An existing path gives 0 even when it is already a directory.
      result = i8_value(
          has_path && !platform::path_exists(p) && platform::create_directories(p) ? 1 : 0);
      return 1;
    case kRm: {
      // The attributes decide whether the path is removed as a directory or deleted as a file; a
      // missing path gives 0.
      const uint32_t bits =
          has_path ? platform::get_file_attributes(p) : platform::kInvalidFileAttributes;
      bool removed = false;
      if (bits != platform::kInvalidFileAttributes)
        removed = bits & platform::kFileAttributeDirectory ? platform::remove_directory(p)
                                                           : platform::delete_file(p);
      result = i8_value(removed ? 1 : 0);
      return 1;
    }
    case kListdir:
      listdir(result);
      return 1;
    case kIsRelative:
      // The argument is tested, not the stored path, but a stored path must also be present.
      result = i8_value(argc >= 1 && has_path && path_is_relative(args[0]->to_text()) ? 1 : 0);
      return 1;
    case kRelativeTo:
      relative_to(args, argc, result);
      return 1;
    case kParent:
    case kName: {
      // Only backslashes split: "C:\\a\\b.txt" gives parent "C:\\a" and name "b.txt", while a path
      // with no backslash gives no result.
      const size_t slash = has_path ? p.rfind('\\') : std::string::npos;
      if (slash != std::string::npos)
        result = detected_text(id == kParent ? p.substr(0, slash) : p.substr(slash + 1));
      return 1;
    }
    default:
      return 1;  // table methods are not offered by this class
  }
}

bool construct_file(value_ref* args, int argc, value_ref& result) {
  // Both constructors hand the new object to the script through hand_out and return what it
  // returns.
  return hand_out(new file(args, argc), result);
}

bool construct_path(value_ref* args, int argc, value_ref& result) {
  return hand_out(new path(args, argc), result);
}

}  // namespace os
