// Cabinets through libmspack, with file access of our own: the cabinet is read through a
// plain descriptor and every output file is made as output_file makes it (a link in its place
// is never written through, a pipe never blocks).
#include "platform/cabinet.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/codepage.h"
#include "platform/output_file.h"
#include "platform/paths.h"

namespace platform {
namespace {

// What libmspack's file handles point to.
struct cab_file {
  int fd = -1;                 // the cabinet, opened for reading
  output_file* out = nullptr;  // or an output file
};

// The output file the next write-open gets; a cabinet walk extracts one file at a time.
thread_local output_file* pending_output = nullptr;

mspack_file* open_file(mspack_system*, const char* filename, int mode) {
  auto file = std::make_unique<cab_file>();
  if (mode == MSPACK_SYS_OPEN_READ) {
    file->fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (file->fd >= 0) ::close(file->fd);
      return nullptr;
    }
  } else if (mode == MSPACK_SYS_OPEN_WRITE && pending_output) {
    file->out = pending_output;
  } else {
    return nullptr;
  }
  return reinterpret_cast<mspack_file*>(file.release());
}

void close_file(mspack_file* handle) {
  auto* file = reinterpret_cast<cab_file*>(handle);
  if (file->fd >= 0) ::close(file->fd);
  delete file;
}

int read_file(mspack_file* handle, void* buffer, int bytes) {
  auto* file = reinterpret_cast<cab_file*>(handle);
  if (file->fd < 0 || bytes < 0) return -1;
  for (;;) {
    const ssize_t n = ::read(file->fd, buffer, static_cast<size_t>(bytes));
    if (n >= 0 || errno != EINTR) return static_cast<int>(n);
  }
}

int write_file(mspack_file* handle, void* buffer, int bytes) {
  auto* file = reinterpret_cast<cab_file*>(handle);
  if (!file->out || bytes < 0) return -1;
  return file->out->write(buffer, static_cast<size_t>(bytes)) ? bytes : -1;
}

int seek_file(mspack_file* handle, off_t offset, int mode) {
  auto* file = reinterpret_cast<cab_file*>(handle);
  const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                     : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                                   : SEEK_END;
  return file->fd >= 0 && ::lseek(file->fd, offset, whence) >= 0 ? 0 : -1;
}

off_t tell_file(mspack_file* handle) {
  auto* file = reinterpret_cast<cab_file*>(handle);
  return file->fd >= 0 ? ::lseek(file->fd, 0, SEEK_CUR) : -1;
}

void quiet(mspack_file*, const char*, ...) {}

void* allocate(mspack_system*, size_t bytes) {
  return std::malloc(bytes);
}

void release(void* p) {
  std::free(p);
}

void copy_bytes(void* from, void* to, size_t bytes) {
  std::memmove(to, from, bytes);
}

mspack_system our_system = {open_file, close_file, read_file, write_file, seek_file, tell_file,
                            quiet,     allocate,   release,   copy_bytes, nullptr};

struct decompressor_deleter {
  void operator()(mscab_decompressor* d) const { mspack_destroy_cab_decompressor(d); }
};

std::string name_of(const mscabd_file& file) {
  const std::string stored = file.filename ? file.filename : "";
  if (file.attribs & MSCAB_ATTRIB_UTF_NAME) return utf8_to_ansi(stored);
  // Names without the mark are Latin-1.
  std::u16string wide(stored.begin(), stored.end());
  for (size_t i = 0; i < stored.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(stored[i]));
  std::string ansi;
  wide_to_narrow(wide, ansi_code_page(), ansi);
  return ansi;
}

bool extract_one(mscab_decompressor& cabd, mscabd_file& file, const std::string& target) {
  output_file out;
  if (!out.create(target)) return false;
  pending_output = &out;
  // The name is only a label here: open_file hands out the pending output file.
  const int status = cabd.extract(&cabd, &file, "output");
  pending_output = nullptr;
  return status == MSPACK_ERR_OK;
}

}  // namespace

bool extract_cabinet(const std::string& cabinet, const cabinet_placer& place) {
  const std::string host = windows_to_host_path(cabinet);
  if (host.empty()) return false;
  std::unique_ptr<mscab_decompressor, decompressor_deleter> cabd(
      mspack_create_cab_decompressor(&our_system));
  if (!cabd) return false;
  mscabd_cabinet* cab = cabd->open(cabd.get(), host.c_str());
  if (!cab) return false;
  bool ok = true;
  // A cabinet of a set would need the next file of the set.
  if (cab->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)) ok = false;
  for (mscabd_file* file = cab->files; ok && file; file = file->next) {
    std::string target;
    const cabinet_step step = place(name_of(*file), target);
    if (step == cabinet_step::skip) continue;
    ok = step == cabinet_step::extract && extract_one(*cabd, *file, target);
  }
  cabd->close(cabd.get(), cab);
  return ok;
}

}  // namespace platform
