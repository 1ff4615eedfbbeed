#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engines/runtime/multi_array.h"

namespace hushscribe::parakeet {

// A process-wide pool of model input arrays, so that every window does not allocate its
// 240 000-sample array afresh. Safe to use from several threads.
class MLArrayCache {
 public:
  using CacheKey = std::pair<runtime::Shape, runtime::DataType>;
  static constexpr std::size_t maxCacheSize = 100;

  static MLArrayCache& shared();

  // A pooled array of that shape and type (zero-filled when it was given back), or a new one.
  runtime::MultiArray take(const runtime::Shape& shape, runtime::DataType type);
  // Keeps the array, zeroed, while its key holds fewer than maxCacheSize / keys arrays.
  void giveBack(const runtime::MultiArray& array);
  // Tops each key up to min(5, maxCacheSize / keys) arrays; a failed creation ends that key.
  void prewarm(const std::vector<CacheKey>& keys);
  void clear();

  std::size_t pooledCount(const CacheKey& key) const;

  // Row-major strides with the innermost dimension padded to a multiple of 16 elements, over
  // zeroed 64-byte-aligned storage.
  static runtime::MultiArray makeArray(const runtime::Shape& shape, runtime::DataType type);

 private:
  std::size_t perKeyLimit(std::size_t keyCount) const;

  mutable std::mutex mutex_;
  std::map<CacheKey, std::vector<runtime::MultiArray>> cache_;
};

}  // namespace hushscribe::parakeet
