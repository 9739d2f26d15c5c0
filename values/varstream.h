// The byte-stream value: a growable byte buffer with a length.
#pragma once

#include <cstdint>
#include <string>

#include "values/method_impl.h"

namespace os {

class varstream : public variant_method_impl {
 public:
  varstream() = default;
  virtual ~varstream();
  varstream(const varstream&) = delete;
  varstream& operator=(const varstream&) = delete;

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;

  uint32_t reserve(uint32_t n);
  uint32_t grow(uint32_t n);
  void assign(const varstream& other);
  uint32_t append(const void* bytes, uint32_t n);
  void append_zeros(uint32_t n);
  uint32_t read_at(uint32_t offset, uint32_t n, void* destination) const;
  void release();
  std::string hex_text() const;
  // The bytes up to the length, embedded zero bytes kept.
  std::string byte_text() const;

  const unsigned char* data() const { return data_; }
  unsigned char* data() { return data_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t length() const { return length_; }
  // Sets the length within the capacity (callers that wrote into the buffer directly).
  void set_length(uint32_t length) { length_ = length <= capacity_ ? length : capacity_; }

 private:
  unsigned char* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
};

// Decodes a value of a type text from the start of a stream. Structures supply this once
// they exist; until then no type text is understood and nothing is decoded.
using stream_type_decoder = bool (*)(const char* type_text, const unsigned char* data,
                                     uint32_t available, value_ref& result);
void set_stream_type_decoder(stream_type_decoder decoder);

}  // namespace os
