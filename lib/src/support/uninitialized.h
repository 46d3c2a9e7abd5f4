// An allocator that leaves the elements of a resized vector uninitialised, for a table that is
// written in full before anything reads it (by the workers of a pool, say, which so first touch
// its pages in parallel), where value-initialising it first would cost a pass over the memory.
#pragma once

#include <memory>
#include <utility>

namespace vorel::support {

template <class T>
struct Uninitialized : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <class U>
  Uninitialized(const Uninitialized<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace vorel::support
