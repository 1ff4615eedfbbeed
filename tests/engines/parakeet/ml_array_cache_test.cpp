/*
 * Checks that MLArrayCache makes arrays with padded strides, 64-byte-aligned data and zeroed
 * contents. It also checks that a cache hands pooled storage back zeroed, tops each key up to five
 * on prewarm, and caps how many arrays each key keeps.
 */
#include "engines/parakeet/ml_array_cache.h"

#include <gtest/gtest.h>

namespace hushscribe::parakeet {
namespace {

using runtime::DataType;

TEST(MLArrayCacheTest, NewArraysArePaddedAlignedAndZeroed) {
  const auto array = MLArrayCache::makeArray({2, 1, 640}, DataType::float32);
  EXPECT_EQ(array.strides(), (runtime::Strides{640, 640, 1}));
  // A row of five elements gets a stride of 16, so rows are padded rather than packed.
  EXPECT_EQ(MLArrayCache::makeArray({3, 5}, DataType::float32).strides(),
            (runtime::Strides{16, 1}));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
  // Element 1279 is the last of the 2 × 1 × 640 elements, so the whole array, padding included,
  // starts at zero.
  EXPECT_EQ(array.value(1279), 0.0);
}

TEST(MLArrayCacheTest, ArraysComeBackZeroedWithinTheRetentionLimit) {
  MLArrayCache cache;
  const MLArrayCache::CacheKey key{{1, 8}, DataType::float32};
  auto array = cache.take(key.first, key.second);
  array.setValue(3, 7.0);
  cache.giveBack(array);
  ASSERT_EQ(cache.pooledCount(key), 1u);
  const auto again = cache.take(key.first, key.second);
  EXPECT_TRUE(again.sharesStorageWith(array));
  EXPECT_EQ(again.value(3), 0.0);

  // Prewarming tops up to five per key, however often it runs.
  cache.prewarm({key, {{1}, DataType::int32}});
  cache.prewarm({key, {{1}, DataType::int32}});
  EXPECT_EQ(cache.pooledCount(key), 5u);

  // With two keys each keeps at most 100 / 2 arrays.
  std::vector<runtime::MultiArray> many;
  for (int i = 0; i < 60; ++i) many.push_back(cache.take(key.first, key.second));
  for (const auto& each : many) cache.giveBack(each);
  // Of the sixty arrays given back, only fifty stay pooled.
  EXPECT_EQ(cache.pooledCount(key), 50u);
  cache.clear();
  EXPECT_EQ(cache.pooledCount(key), 0u);
}

}  // namespace
}  // namespace hushscribe::parakeet
