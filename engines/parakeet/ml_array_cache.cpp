/*
 * Pools aligned, zero-initialised arrays by shape and element type so they can be reused. take
 * hands out a pooled array or makes a new one. giveBack returns an array to the pool unless its
 * key's share is full, and prewarm fills keys ahead of use. One mutex guards the map; take
 * allocates new arrays outside the lock.
 */
#include "engines/parakeet/ml_array_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engines/parakeet/tdt_decoder_state.h"

namespace hushscribe::parakeet {
namespace {

constexpr std::int64_t kInnerAlignment = 16;  // elements
constexpr std::size_t kByteAlignment = 64;

}  // namespace

MLArrayCache& MLArrayCache::shared() {
  static MLArrayCache cache;
  return cache;
}

runtime::MultiArray MLArrayCache::makeArray(const runtime::Shape& shape, runtime::DataType type) {
  runtime::Strides strides(shape.size(), 1);
  std::int64_t stride = 1;
  // Strides are row-major, with the innermost extent rounded up to a multiple of 16 elements and
  // zero extents counted as 1: shape [1, 640, 1] gets strides [10240, 16, 1], or 10240 elements
  // and 40960 float32 bytes.
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = stride;
    const auto extent = i + 1 == shape.size()
                            ? (shape[i] + kInnerAlignment - 1) / kInnerAlignment * kInnerAlignment
                            : shape[i];
    stride *= std::max<std::int64_t>(extent, 1);
  }
  const std::int64_t elements = shape.empty() ? 1 : strides[0] * shape[0];
  if (elements < 0) throw std::bad_alloc();
  auto bytes = static_cast<std::size_t>(elements) * runtime::elementSize(type);
  // aligned_alloc needs a size that is a multiple of the alignment, and a zero size is raised to
  // one block.
  bytes = (bytes + kByteAlignment - 1) / kByteAlignment * kByteAlignment;
  if (bytes == 0) bytes = kByteAlignment;
  void* storage = std::aligned_alloc(kByteAlignment, bytes);
  if (storage == nullptr) throw std::bad_alloc();
  std::memset(storage, 0, bytes);
  return runtime::MultiArray::overMemory(storage, shape, type, strides,
                                         [](void* memory) { std::free(memory); });
}

std::size_t MLArrayCache::perKeyLimit(std::size_t keyCount) const {
  // The total limit is split evenly over the keys, so with four keys each gets a quarter.
  return keyCount <= 1 ? maxCacheSize : maxCacheSize / keyCount;
}

runtime::MultiArray MLArrayCache::take(const runtime::Shape& shape, runtime::DataType type) {
  {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find({shape, type});
    if (found != cache_.end() && !found->second.empty()) {
      auto array = std::move(found->second.back());
      found->second.pop_back();
      return array;
    }
  }
  return makeArray(shape, type);
}

void MLArrayCache::giveBack(const runtime::MultiArray& array) {
  std::lock_guard lock(mutex_);
  CacheKey key{array.shape(), array.dataType()};
  // The returned array's key counts even when it is new, so the limit matches what the map will
  // hold; an array over the limit is not pooled.
  const auto keyCount = cache_.size() + (cache_.count(key) == 0 ? 1 : 0);
  auto& list = cache_[key];
  if (list.size() >= perKeyLimit(keyCount)) return;
  zeroFill(array);
  list.push_back(array);
}

void MLArrayCache::prewarm(const std::vector<CacheKey>& keys) {
  std::lock_guard lock(mutex_);
  // Every key is registered first, so the per-key limit counts all of them.
  for (const auto& key : keys) cache_[key];
  const std::size_t target = std::min<std::size_t>(5, perKeyLimit(cache_.size()));
  for (const auto& key : keys) {
    auto& list = cache_[key];
    // Topped up rather than appended to: every manager prewarms, and appending would grow the
    // pool with each manager made.
    while (list.size() < target) {
      try {
        list.push_back(makeArray(key.first, key.second));
      } catch (...) {
        break;
      }
    }
  }
}

void MLArrayCache::clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

std::size_t MLArrayCache::pooledCount(const CacheKey& key) const {
  std::lock_guard lock(mutex_);
  const auto found = cache_.find(key);
  return found == cache_.end() ? 0 : found->second.size();
}

}  // namespace hushscribe::parakeet
