/*
 * Unpacks a zip or cabinet archive into a folder, choosing the kind from the archive path's text.
 * Each stored name becomes a target path, which must parse as lying below the folder. Every entry
 * from the folder down to the target is checked for links, both before and after parent folders
 * are made. Zip archives are read by minizip through callbacks over a read-only disk file held in
 * zip_source. Cabinets go through the platform extractor, which asks a callback where each file
 * goes. Paths given in UTF-8 are turned into the ANSI code page first.
 */
#include "modules/archive.h"

#include <ioapi.h>
#include <unzip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "modules/signatures.h"
#include "platform/cabinet.h"
#include "platform/codepage.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace os {
namespace {

constexpr size_t kMaxPath = 260;
constexpr size_t kZipBlock = 32768;

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// A host path given as such ("/tmp/x") keeps its own separator.
char separator_of(const std::string& folder) {
  // Any folder not starting with '/' is read as a Windows path and joined with '\\'.
  return folder.starts_with('/') ? '/' : '\\';
}

std::string join(const std::string& folder, const std::string& name) {
  // An empty folder gives the bare name, and a trailing separator is not doubled.
  if (folder.empty() || is_separator(folder.back())) return folder + name;
  return folder + separator_of(folder) + name;
}

// A name that is a drive ("C:", "C:\x"), rooted ("\x") or a network or device path, or that
// holds a segment of dots and blanks only other than "." (Windows reads "..", "..." and
// ". ." alike as the parent), would lead out of the folder.
bool name_leaves_folder(const std::string& name) {
  if (name.empty()) return false;
  if (is_separator(name[0])) return true;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
      (name.size() == 2 || is_separator(name[2])))
    return true;
  // Every segment between separators is checked, an empty last one included: in "a\\..\\b" the
  // segment ".." gives true, while "a\\.\\b" passes because "." alone is allowed.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    const std::string_view segment(name.data() + start, end - start);
    if (!segment.empty() && segment != "." &&
        segment.find_first_not_of(". ") == std::string_view::npos)
      return true;
    // After the last segment, end is name.size(), so start becomes size()+1 and the loop stops.
    start = end + 1;
  }
  return false;
}

bool same_names(const std::string& a, const std::string& b) {
  return platform::iequals(a, b);
}

// The path's normalised reading lies below the folder's.
bool stays_inside(const std::string& folder, const std::string& target) {
  // Server, share and each of the folder's names compare without regard to case. The target must
  // have at least one name more than the folder, so the folder itself does not count as inside.
  const platform::windows_path f = platform::parse_windows_path(folder);
  const platform::windows_path t = platform::parse_windows_path(target);
  if (f.kind != t.kind || f.drive != t.drive || !same_names(f.server, t.server) ||
      !same_names(f.share, t.share) || t.names.size() <= f.names.size())
    return false;
  return std::equal(f.names.begin(), f.names.end(), t.names.begin(), same_names);
}

// Whether any entry from below the folder down to the target (itself included) is a link:
// writing through it could reach anything.
bool passes_through_link(const std::string& folder, const std::string& target) {
  // The walk starts at the folder's length, so only entries below it are tested: for folder
  // "C:\\out" and target "C:\\out\\a\\b" it tests "C:\\out\\a" and then the whole target.
  size_t at = folder.size();
  while (at < target.size()) {
    size_t next = target.find_first_of("\\/", at + 1);
    if (next == std::string::npos) next = target.size();
    const std::string prefix = target.substr(0, next);
    const uint32_t attributes = platform::get_file_attributes(prefix);
    if (attributes == platform::kInvalidFileAttributes) return false;  // nothing further exists
    if (attributes & platform::kFileAttributeReparsePoint) return true;
    at = next;
  }
  return false;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// minizip reads the archive through read_only_file: only a disk file, bounded reads.
struct zip_source {
  platform::read_only_file file;
  uint64_t position = 0;
};

// The stream handed to minizip is the opaque zip_source itself, and a request to open for writing
// gets no stream.
voidpf zip_open(voidpf opaque, const void*, int mode) {
  return (mode & ZLIB_FILEFUNC_MODE_WRITE) ? nullptr : opaque;
}

uLong zip_read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* source = static_cast<zip_source*>(stream);
  const uint64_t size_of_file = source->file.size();
  if (source->position >= size_of_file) return 0;
  // Reads are cut to what is left of the file, so a request running past the end gives a short
  // count, and one starting at or past the end gives zero.
  const uLong n = static_cast<uLong>(std::min<uint64_t>(size, size_of_file - source->position));
  if (!source->file.read_at(source->position, buffer, n)) return 0;
  source->position += n;
  return n;
}

uLong zip_write(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T zip_tell(voidpf, voidpf stream) {
  return static_cast<zip_source*>(stream)->position;
}

long zip_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* source = static_cast<zip_source*>(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    base = source->position;
  else if (origin == ZLIB_FILEFUNC_SEEK_END)
    base = source->file.size();
  // The test is written so the sum cannot overflow: with a 100-byte file, a SEEK_CUR from 90 by 20
  // fails since 90 > 80, while a SEEK_END by 0 sets position 100.
  if (offset > source->file.size() || base > source->file.size() - offset) return -1;
  source->position = base + offset;
  return 0;
}

// Closing does nothing here, since the file belongs to the zip_source on extract_zip's stack.
int zip_close(voidpf, voidpf) {
  return 0;
}

int zip_error(voidpf, voidpf) {
  return 0;
}

struct zip_closer {
  void operator()(void* zip) const { unzClose(zip); }
};

bool write_zip_data(unzFile zip, const std::string& target) {
  platform::output_file out;
  // When the file cannot be made, its parent folders are made and the file is tried once more.
  if (!out.create(target)) {
    const std::string parent = parent_of(target);
    if (parent.empty() || !platform::create_directories(parent) || !out.create(target))
      return false;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::vector<char> block(kZipBlock);
  int n = 0;
  // A failed write leaves n above zero and a read error leaves it negative; either makes the
  // result false.
  while ((n = unzReadCurrentFile(zip, block.data(), static_cast<unsigned>(block.size()))) > 0)
    if (!out.write(block.data(), static_cast<size_t>(n))) break;
  // Closing checks the CRC once the data was read to its end.
  const int closed = unzCloseCurrentFile(zip);
  return n == 0 && closed == UNZ_OK;
}

bool extract_zip_entry(unzFile zip, const std::string& folder) {
  // The buffer is one byte larger than the size given to minizip and zero-filled, so the name
  // stays terminated even at kMaxPath bytes.
  std::array<char, kMaxPath + 1> name{};
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(kMaxPath), nullptr, 0,
                              nullptr, 0) != UNZ_OK)
    return false;
  const std::optional<std::string> target = zip_entry_target(folder, name.data());
  if (!target || passes_through_link(folder, *target)) return false;
  // A name ending in a separator is a folder entry: the folder is made and no data is read.
  if (is_separator(target->back())) {
    platform::create_directories(*target);
    return true;
  }
  // The link check is repeated after the parent folders are made, because making them may change
  // what lies on the path.
  if (!platform::create_directories(parent_of(*target)) || passes_through_link(folder, *target))
    return false;
  return write_zip_data(zip, *target);
}

}  // namespace

archive_kind archive_kind_of(const std::string& path) {
  const std::string lower = ascii_lower(path);
  // ".zip" anywhere in the path chooses zip, not only at the end, and it is tested before ".cab",
  // so "x.zip.cab" is read as a zip.
  if (lower.find(".zip") != std::string::npos) return archive_kind::zip;
  if (lower.find(".cab") != std::string::npos) return archive_kind::cabinet;
  return archive_kind::none;
}

std::optional<std::string> zip_entry_target(const std::string& folder,
                                            const std::string& stored_name) {
  // The stored name is judged before its characters are replaced, so "C:\\x" is refused instead of
  // becoming "C_\\x".
  if (name_leaves_folder(stored_name)) return std::nullopt;
  std::string name = stored_name;
  for (char& c : name) {
    // For example, "a/b:c" under "C:\\out" gives "C:\\out\\a\\b_c".
    if (std::string_view(":*?\"<>|").find(c) != std::string_view::npos) c = '_';
    if (c == '/') c = '\\';
    if (c == '\\' && separator_of(folder) == '/') c = '/';
  }
  std::string target = join(folder, name);
  // A longer target is cut to kMaxPath characters before the inside check is made.
  if (target.size() > kMaxPath) target.resize(kMaxPath);
  if (!stays_inside(folder, target)) return std::nullopt;
  return target;
}

std::optional<std::string> cabinet_file_target(const std::string& folder,
                                               const std::string& stored_name) {
  // A cabinet name holding ':' anywhere is refused rather than changed, and its other characters
  // are kept as stored.
  if (stored_name.empty() || name_leaves_folder(stored_name) ||
      stored_name.find(':') != std::string::npos)
    return std::nullopt;
  std::string name = stored_name;
  if (separator_of(folder) == '/') std::replace(name.begin(), name.end(), '\\', '/');
  const std::string target = join(folder, name);
  if (!stays_inside(folder, target)) return std::nullopt;
  return target;
}

bool extract_zip(const std::string& archive, const std::string& folder) {
  zip_source source;
  if (!source.file.open(archive)) return false;
  zlib_filefunc64_def functions{zip_open, zip_read,  zip_write, zip_tell,
                                zip_seek, zip_close, zip_error, &source};
  // The name passed here reaches only zip_open, which ignores it; every read goes through source.
  std::unique_ptr<void, zip_closer> zip(unzOpen2_64("archive", &functions));
  if (!zip) return false;
  unz_global_info64 global{};
  // An archive with no entries counts as a failure.
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK || global.number_entry == 0) return false;
  if (unzGoToFirstFile(zip.get()) != UNZ_OK) return false;
  for (;;) {
    // The first entry that fails ends the extraction with false, and files already written stay
    // where they are.
    if (!extract_zip_entry(zip.get(), folder)) return false;
    const int next = unzGoToNextFile(zip.get());
    if (next == UNZ_END_OF_LIST_OF_FILE) return true;
    if (next != UNZ_OK) return false;
  }
}

bool extract_cabinet_into(const std::string& cabinet, const std::string& folder) {
  return platform::extract_cabinet(cabinet, [&](const std::string& name, std::string& target) {
    const std::optional<std::string> placed = cabinet_file_target(folder, name);
    if (!placed || passes_through_link(folder, *placed)) return platform::cabinet_step::stop;
    // An existing file is removed first; one that stays is left out.
    if (!platform::delete_file(*placed) &&
        platform::get_file_attributes(*placed) != platform::kInvalidFileAttributes)
      return platform::cabinet_step::skip;
    const std::string parent = parent_of(*placed);
    if (!parent.empty() && !platform::is_directory(parent)) platform::create_directories(parent);
    if (passes_through_link(folder, *placed)) return platform::cabinet_step::stop;
    target = *placed;
    return platform::cabinet_step::extract;
  });
}

bool extract_archive(const std::string& archive_utf8, const std::string& folder_utf8) {
  const std::string archive = platform::utf8_to_ansi(archive_utf8);
  const std::string folder = platform::utf8_to_ansi(folder_utf8);
  switch (archive_kind_of(archive)) {
    case archive_kind::zip:
      return extract_zip(archive, folder);
    case archive_kind::cabinet: {
      std::u16string wide;
      platform::narrow_to_wide(archive, platform::ansi_code_page(), wide);
      // A cabinet is extracted only when publisher_signed accepts the archive; zip archives get no
      // such check here.
      return publisher_signed(wide) && extract_cabinet_into(archive, folder);
    }
    case archive_kind::none:
      return false;
  }
  // Reached only for values outside the enum's named ones.
  return false;
}

}  // namespace os
