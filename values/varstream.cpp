/*
 * Manages a byte buffer with separate capacity and length. Growth allocates a zero-filled buffer
 * of the larger size and copies the old bytes over, appends grow by at least 32 bytes at a time,
 * and reads are clamped to the length. The script methods give the size, the text up to the first
 * zero byte, byte equality with another stream and the buffer address. They also decode through a
 * process-wide function installed by set_stream_type_decoder and read atomically.
 */
#include "values/varstream.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "values/nocase_string.h"

namespace os {
namespace {

// Atomic, so a decoder installed on one thread is seen whole by asType on another; null makes
// asType return without setting result.
std::atomic<stream_type_decoder> g_type_decoder{nullptr};

enum stream_method : int32_t { kSize = 1, kAsString, kEqual, kPtr, kAsType };

// Returns null on allocation failure instead of throwing; callers turn that into a short return.
unsigned char* allocate_zeroed(size_t n) {
  auto* buffer = new (std::nothrow) unsigned char[n];
  if (buffer) std::memset(buffer, 0, n);
  return buffer;
}

}  // namespace

void set_stream_type_decoder(stream_type_decoder decoder) {
  g_type_decoder.store(decoder);
}

varstream::~varstream() {
  release();
}

uint32_t varstream::reserve(uint32_t n) {
  if (!data_) {
    // A request of 0 still allocates 1 byte so data_ is non-null, while capacity_ records 0.
    data_ = allocate_zeroed(n ? n : 1);
    if (!data_) return 0;
    capacity_ = n;
    if (length_ > n) length_ = n;
    return n;
  }
  // Growing covers the difference: capacity 16 and reserve(40) grows by 24.
  if (n >= capacity_) return grow(n - capacity_);
  // Only the capacity field is lowered; the buffer keeps its size.
  capacity_ = n;
  if (length_ > n) length_ = n;
  return n;
}

uint32_t varstream::grow(uint32_t n) {
  if (n == 0) return capacity_;
  uint64_t wanted = static_cast<uint64_t>(capacity_) + n;
  // Growth past 32 bits leaves the stream unchanged and returns the old capacity, which callers
  // compare with what they needed.
  if (wanted > UINT32_MAX) return capacity_;
  unsigned char* buffer = allocate_zeroed(static_cast<size_t>(wanted));
  if (!buffer) return capacity_;
  // The whole old capacity is copied and the new tail stays zero.
  if (data_) std::memcpy(buffer, data_, capacity_);
  delete[] data_;
  data_ = buffer;
  capacity_ = static_cast<uint32_t>(wanted);
  return capacity_;
}

void varstream::assign(const varstream& other) {
  if (&other == this) return;
  release();
  // A failed reserve leaves this stream empty.
  if (reserve(other.length_) < other.length_) return;
  if (other.length_) std::memcpy(data_, other.data_, other.length_);
  length_ = capacity_;
}

uint32_t varstream::append(const void* bytes, uint32_t n) {
  if (!bytes || n == 0) return 0;
  // Bytes taken from this stream's own buffer move with it when it grows.
  const auto source = reinterpret_cast<uintptr_t>(bytes);
  const auto start = reinterpret_cast<uintptr_t>(data_);
  // Checked before growing, because growth frees the old buffer; memmove also handles overlap with
  // the destination.
  const bool own_bytes = data_ && source >= start && source < start + capacity_;
  const uintptr_t own_offset = source - start;
  uint64_t needed = static_cast<uint64_t>(length_) + n;
  if (needed > capacity_) {
    uint64_t shortfall = needed - capacity_;
    // Length 10 and capacity 16 with 10 bytes appended need 20; the shortfall of 4 is raised to
    // 32, so capacity becomes 48.
    if (shortfall < 32) shortfall = 32;
    if (shortfall > UINT32_MAX) return 0;
    if (static_cast<uint64_t>(grow(static_cast<uint32_t>(shortfall))) < needed) return 0;
  }
  if (own_bytes) bytes = data_ + own_offset;
  std::memmove(data_ + length_, bytes, n);
  length_ += n;
  return n;
}

void varstream::append_zeros(uint32_t n) {
  // Does nothing on a stream that never had a buffer.
  if (!data_ || n == 0) return;
  uint64_t needed = static_cast<uint64_t>(length_) + n;
  if (needed > capacity_) {
    uint64_t shortfall = needed - capacity_;
    if (shortfall < 32) shortfall = 32;
    if (shortfall > UINT32_MAX) return;
    if (static_cast<uint64_t>(grow(static_cast<uint32_t>(shortfall))) < needed) return;
  }
  std::memset(data_ + length_, 0, n);
  length_ += n;
}

uint32_t varstream::read_at(uint32_t offset, uint32_t n, void* destination) const {
  if (!data_ || !destination || n == 0 || offset >= length_) return 0;
  // Length 10, offset 7 and n 5 copy 3 bytes.
  if (n > length_ - offset) n = length_ - offset;
  std::memcpy(destination, data_ + offset, n);
  return n;
}

void varstream::release() {
  delete[] data_;
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

std::string varstream::hex_text() const {
  if (!data_ || length_ == 0) return {};
  std::string out = "stream(";
  char item[8];
  for (uint32_t i = 0; i < length_; ++i) {
    // "%2x" pads with a space, not a zero, so byte 5 prints as "0x 5".
    std::snprintf(item, sizeof item, "0x%2x", data_[i]);
    if (i) out += ',';
    out += item;
  }
  out += ')';
  return out;
}

std::string varstream::byte_text() const {
  if (!data_) return {};
  return std::string(reinterpret_cast<const char*>(data_), length_);
}

int32_t varstream::GetMethodId(const char* name) {
  if (!name) return kNoMethod;
  static const char* const kNames[] = {"size", "asString", "equal", "ptr", "asType"};
  for (int32_t i = 0; i < 5; ++i)
    if (equals_nocase(name, kNames[i])) return i + 1;
  return kNoMethod;
}

int varstream::InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref*, int) {
  switch (id) {
    case kSize:
      result.reset(new _variant_());
      result->set_ui8(length_);
      return 1;
    case kAsString: {
      result.reset(new _variant_());
      if (!data_ || length_ == 0) {
        result->set_raw_text("");
      } else {
        // The text ends at the first zero byte.
        std::string text(reinterpret_cast<const char*>(data_), length_);
        result->set_text(text.c_str());
      }
      return 1;
    }
    case kEqual: {
      bool same = false;
      // Needs exactly one stream argument with the same length and bytes; two empty streams are
      // equal.
      if (argc == 1 && args[0] && args[0]->is_stream()) {
        const varstream* other = args[0]->stream_ptr();
        same = other->length_ == length_ &&
               (length_ == 0 || std::memcmp(other->data_, data_, length_) == 0);
      }
      result.reset(new _variant_());
      result->set_i8(same ? 1 : 0);
      return 1;
    }
    case kPtr:
      result.reset(new _variant_());
      result->set_ui8(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data_)));
      return 1;
    case kAsType: {
      // Length 0 is passed when there is no buffer; result changes only when the decoder succeeds
      // and yields a holder.
      stream_type_decoder decoder = g_type_decoder.load();
      if (decoder && argc >= 1 && args[0] && args[0]->is_string()) {
        value_ref decoded;
        if (decoder(args[0]->text_ptr(), data_, data_ ? length_ : 0, decoded) && decoded)
          result = decoded;
      }
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace os
