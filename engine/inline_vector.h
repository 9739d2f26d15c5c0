// A sequence whose first few elements sit in the object itself.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace os {

// A sequence of elements, contiguous, held in the object itself while there are at most N of
// them (the operands of most expressions, the values most calls return) and on the heap past
// that. Only the elements asked for are made: a plain type (a number, a flag) zeroed, a class
// by its default constructor alone (zeroing it first would cost as much again); an empty one
// costs three stores to make and a test to end.
template <class T, size_t N>
class inline_vector {
 public:
  inline_vector() = default;
  // `n` elements made at once.
  explicit inline_vector(size_t n) {
    reserve(n);
    if constexpr (std::is_trivially_default_constructible_v<T>)
      std::uninitialized_value_construct_n(data_, n);
    else
      std::uninitialized_default_construct_n(data_, n);
    size_ = n;
  }
  inline_vector(inline_vector&& other) noexcept {
    if (other.on_heap()) {
      data_ = std::exchange(other.data_, other.in_place());
      capacity_ = std::exchange(other.capacity_, N);
      size_ = std::exchange(other.size_, 0);
      return;
    }
    std::uninitialized_move_n(other.data_, other.size_, data_);
    size_ = other.size_;
    other.clear();
  }
  inline_vector(const inline_vector&) = delete;
  inline_vector& operator=(const inline_vector&) = delete;
  inline_vector& operator=(inline_vector&&) = delete;
  ~inline_vector() {
    std::destroy_n(data_, size_);
    if (on_heap()) std::allocator<T>().deallocate(data_, capacity_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  T& operator[](size_t i) {
    assert(i < size_);
    return data_[i];
  }
  const T& operator[](size_t i) const {
    assert(i < size_);
    return data_[i];
  }
  void push_back(T item) {
    if (size_ == capacity_) reserve(2 * capacity_);
    ::new (static_cast<void*>(data_ + size_)) T(std::move(item));
    ++size_;
  }
  void clear() {
    std::destroy_n(data_, size_);
    size_ = 0;
  }

 private:
  T* in_place() { return std::launder(reinterpret_cast<T*>(storage_)); }
  bool on_heap() const { return capacity_ > N; }
  void reserve(size_t wanted) {
    if (wanted <= capacity_) return;
    T* grown = std::allocator<T>().allocate(wanted);
    std::uninitialized_move_n(data_, size_, grown);
    std::destroy_n(data_, size_);
    if (on_heap()) std::allocator<T>().deallocate(data_, capacity_);
    data_ = grown;
    capacity_ = wanted;
  }

  alignas(T) unsigned char storage_[N * sizeof(T)];
  T* data_ = in_place();
  size_t size_ = 0;
  size_t capacity_ = N;
};

}  // namespace os
