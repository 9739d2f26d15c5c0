// Reference-counted holder shared by values and the engine's other shared objects.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "platform/thread_exit.h"

namespace os {

// Control block: the use count, changed only atomically so that holders may be copied and
// released on several threads. There are no weak holders: the block goes with the last use.
class ref_count_base {
 public:
  virtual ~ref_count_base() = default;
  void add_use() { uses_.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when the last use went away.
  bool drop_use() { return uses_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  long use_count() const { return uses_.load(std::memory_order_acquire); }
  virtual void destroy_object() = 0;

 private:
  std::atomic<long> uses_{0};
};

template <class U>
class ref_count final : public ref_count_base {
 public:
  explicit ref_count(U* object) : object_(object) {}
  void destroy_object() override { delete object_; }

 private:
  U* object_;
};

// Whether freed blocks are kept per thread. Builds with AddressSanitizer take every block from
// the general allocator, so that a use after release is still caught. So does the Windows
// build: there the compiler's thread-locals may be gone before a thread's end work runs, and
// the kept blocks could not be handed back safely.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
inline constexpr bool kKeepThreadBlocks = false;
#else
inline constexpr bool kKeepThreadBlocks = true;
#endif

template <size_t Size>
class thread_block_pool {
 public:
  static void* take() {
    if (kKeepThreadBlocks && head_) {
      node* n = head_;
      head_ = n->next;
      --count_;
      return n;
    }
    return ::operator new(Size);
  }
  static void give(void* block) {
    if (kKeepThreadBlocks && !closed_ && count_ < kKept && (armed_ || Arm())) {
      node* n = static_cast<node*>(block);
      n->next = head_;
      head_ = n;
      ++count_;
      return;
    }
    ::operator delete(block);
  }

 private:
  static_assert(Size >= sizeof(void*));
  struct node {
    node* next;
  };
  static constexpr size_t kKept = 1024;

  static bool Arm() {
    armed_ = platform::at_thread_exit(&ReleaseAll, nullptr);
    closed_ = !armed_;  // nothing would give the blocks back: keep none
    return armed_;
  }
  static void ReleaseAll(void*) {
    closed_ = true;
    while (head_) {
      node* n = head_;
      head_ = n->next;
      ::operator delete(n);
    }
    count_ = 0;
  }

  // Constant-initialized thread-locals only: usable at any point of the thread's end.
  static inline thread_local node* head_ = nullptr;
  static inline thread_local size_t count_ = 0;
  static inline thread_local bool armed_ = false;
  static inline thread_local bool closed_ = false;
};

// Control block that holds its object in place: one allocation for both.
template <class U>
class ref_count_inplace final : public ref_count_base {
 public:
  static void* operator new(size_t size) {
    assert(size == sizeof(ref_count_inplace));
    (void)size;
    return thread_block_pool<sizeof(ref_count_inplace)>::take();
  }
  static void operator delete(void* block) {
    thread_block_pool<sizeof(ref_count_inplace)>::give(block);
  }

  template <class... Args>
  explicit ref_count_inplace(Args&&... args) {
    ::new (static_cast<void*>(storage_)) U(std::forward<Args>(args)...);
  }
  U* object() { return std::launder(reinterpret_cast<U*>(storage_)); }
  void destroy_object() override { object()->~U(); }

 private:
  alignas(U) unsigned char storage_[sizeof(U)];
};

template <class T>
class script_shared_ptr {
 public:
  script_shared_ptr() = default;
  explicit script_shared_ptr(T* object) { reset(object); }
  script_shared_ptr(const script_shared_ptr& other) : ptr_(other.ptr_), rep_(other.rep_) {
    if (rep_) rep_->add_use();
  }
  script_shared_ptr(script_shared_ptr&& other) noexcept
      : ptr_(std::exchange(other.ptr_, nullptr)), rep_(std::exchange(other.rep_, nullptr)) {}
  // A holder of a derived type converts to a holder of its base, sharing the count.
  template <class U>
  script_shared_ptr(const script_shared_ptr<U>& other)  // NOLINT: implicit like std::shared_ptr
      : ptr_(other.ptr_), rep_(other.rep_) {
    if (rep_) rep_->add_use();
  }
  virtual ~script_shared_ptr() { release(); }

  script_shared_ptr& operator=(const script_shared_ptr& other) {
    if (rep_ != other.rep_) {
      if (other.rep_) other.rep_->add_use();
      T* const object = other.ptr_;
      ref_count_base* const rep = other.rep_;
      release();  // may free `other` itself (when this held the last use of its owner)
      ptr_ = object;
      rep_ = rep;
    }
    return *this;
  }
  script_shared_ptr& operator=(script_shared_ptr&& other) noexcept {
    if (this != &other) {
      script_shared_ptr moved(std::move(other));
      swap(moved);
    }
    return *this;
  }

  // Makes a new control block for `object`; the previous value is released. If the control
  // block cannot be allocated the object is destroyed and the failure passed on.
  template <class U>
  void reset(U* object) {
    ref_count_base* rep = nullptr;
    if (object) {
      try {
        rep = new ref_count<U>(object);
      } catch (...) {
        delete object;
        throw;
      }
      rep->add_use();
    }
    release();
    ptr_ = object;
    rep_ = rep;
  }

  // Becomes nil. (Holders moved from, the commonest ones to end, hold nothing to drop.)
  void release() {
    ptr_ = nullptr;
    if (rep_) drop(std::exchange(rep_, nullptr));
  }

  void swap(script_shared_ptr& other) noexcept {
    std::swap(ptr_, other.ptr_);
    std::swap(rep_, other.rep_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool is_nil() const { return ptr_ == nullptr; }
  bool unique() const { return rep_ && rep_->use_count() == 1; }
  long use_count() const { return rep_ ? rep_->use_count() : 0; }
  // Two holders share one value.
  bool same_as(const script_shared_ptr& other) const { return rep_ == other.rep_; }

 private:
  static void drop(ref_count_base* rep) {
    if (rep->drop_use()) {
      rep->destroy_object();
      delete rep;
    }
  }

  template <class U>
  friend class script_shared_ptr;
  template <class U, class... Args>
  friend script_shared_ptr<U> make_script_shared(Args&&... args);
  T* ptr_ = nullptr;
  ref_count_base* rep_ = nullptr;
};

// A holder of a new T, made with its control block in one allocation.
template <class T, class... Args>
script_shared_ptr<T> make_script_shared(Args&&... args) {
  auto* rep = new ref_count_inplace<T>(std::forward<Args>(args)...);
  rep->add_use();
  script_shared_ptr<T> holder;
  holder.ptr_ = rep->object();
  holder.rep_ = rep;
  return holder;
}

}  // namespace os
