#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace hushscribe::runtime::kernels {

// Storage that starts on a cache line. The matrix units load whole lines per row of a tile: rows
// that straddle two lines take two loads, which measured at up to three times the time of a
// product of int8 rows.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};

  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}

  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new(count * sizeof(T), kAlignment));
  }
  void deallocate(T* data, std::size_t) { ::operator delete(data, kAlignment); }

  template <typename U>
  bool operator==(const CacheLineAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using AlignedVector = std::vector<T, CacheLineAllocator<T>>;

}  // namespace hushscribe::runtime::kernels
