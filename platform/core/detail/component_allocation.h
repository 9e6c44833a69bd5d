#pragma once
// Internal: how GameObject::AddComponent allocates a component. The block (the shared
// pointer's counts, then the component) starts on a cache line, so the virtual table pointer
// and the readiness flags the frame loops test first (component.h keeps them at the start)
// share one line: a frame's hook loop takes one memory access per component.

#include <cstddef>
#include <new>

namespace Engine::detail {

inline constexpr std::size_t kCacheLine = 64;

template <class T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
  static constexpr std::align_val_t kAlignment{alignof(T) > kCacheLine ? alignof(T) : kCacheLine};
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(Bytes(n), kAlignment)); }
  // The unsized form: clang declares the sized aligned one only with -fsized-deallocation.
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }

  /// An odd number of lines: blocks made one after another then start on lines that fall into
  /// every cache set, where an even stride would leave half the sets unused by the frame loop's
  /// one line per component.
  static std::size_t Bytes(std::size_t n) {
    std::size_t lines = (n * sizeof(T) + kCacheLine - 1) / kCacheLine;
    if (lines % 2 == 0) ++lines;
    return lines * kCacheLine;
  }
  template <class U>
  bool operator==(const CacheLineAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace Engine::detail
