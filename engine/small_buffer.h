// A fixed number of elements kept in place when they are few: plain types zeroed, classes made
// by their default constructors.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace os {

// A fixed number of elements, in the object itself when they are few (the operands of most
// expressions), on the heap otherwise. Only the elements asked for are made: a plain type
// (a number, a flag) zeroed, a class by its default constructor alone.
template <class T, size_t N>
class small_buffer {
 public:
  explicit small_buffer(size_t n) : size_(n) {
    if (n > N) {
      heap_ = std::make_unique<T[]>(n);
      data_ = heap_.get();
      return;
    }
    data_ = std::launder(reinterpret_cast<T*>(inline_));
    // A class is made by its own constructor only: zeroing it first, as value-initializing
    // does, would cost as much again.
    if constexpr (std::is_trivially_default_constructible_v<T>)
      std::uninitialized_value_construct_n(data_, n);
    else
      std::uninitialized_default_construct_n(data_, n);
  }
  ~small_buffer() {
    if (!heap_) std::destroy_n(data_, size_);
  }
  small_buffer(const small_buffer&) = delete;
  small_buffer& operator=(const small_buffer&) = delete;
  T& operator[](size_t i) {
    assert(i < size_);
    return data_[i];
  }
  T* data() { return data_; }

 private:
  alignas(T) unsigned char inline_[N * sizeof(T)];
  std::unique_ptr<T[]> heap_;
  size_t size_;
  T* data_;
};

}  // namespace os
