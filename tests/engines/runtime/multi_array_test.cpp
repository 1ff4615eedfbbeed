/*
 * Checks MultiArray's rules: new arrays are packed in row-major order, zeroed and 64-byte aligned;
 * arrays over caller memory follow caller strides and run their release function once. Values are
 * converted to the element type when written. A write stamp is shared by copies and moves on every
 * write access, while arrays over caller memory have none. Malformed shapes, strides and indices
 * raise invalidArgument.
 */
#include "engines/runtime/multi_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {
namespace {

TEST(MultiArray, NewArraysAreDenseZeroedAndAligned) {
  for (DataType type : {DataType::float16, DataType::float32, DataType::float64, DataType::int32}) {
    const MultiArray array({2, 1, 640}, type);
    // Row-major strides for [2, 1, 640]: the last is 1, the middle 640, and the first 1 · 640 =
    // 640.
    EXPECT_EQ(array.strides(), (Strides{640, 640, 1}));
    EXPECT_EQ(array.count(), 1280);
    EXPECT_EQ(array.dataType(), type);
    // Checked for every element type, not only float32.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
    for (std::int64_t i = 0; i < array.count(); ++i) ASSERT_EQ(array.value(i), 0.0);
  }
}

TEST(MultiArray, LinearIndexWalksTheStridesOfCallerMemory) {
  // A [2, 3] float array with rows 8 floats apart and columns 2 apart.
  std::vector<float> memory(16, -1.0f);
  int released = 0;
  {
    // Element (r, c) lies at offset r · 8 + c · 2, and the linear index is r · 3 + c. Index 4 is
    // (1, 1), at offset 10, which is where 14 appears below.
    const MultiArray array = MultiArray::overMemory(memory.data(), {2, 3}, DataType::float32,
                                                    {8, 2}, [&](void*) { ++released; });
    for (std::int64_t i = 0; i < 6; ++i) array.setValue(i, static_cast<double>(i + 10));
    // Copying shares the elements, so release runs once, when the last copy goes out of scope.
    const MultiArray copy = array;  // shares the elements
    EXPECT_EQ(copy.value(4), 14.0);
    EXPECT_TRUE(copy.sharesStorageWith(array));
  }
  EXPECT_EQ(released, 1);
  EXPECT_EQ(memory, (std::vector<float>{10, -1, 11, -1, 12, -1, -1, -1,  //
                                        13, -1, 14, -1, 15, -1, -1, -1}));
}

TEST(MultiArray, ValuesAreStoredInTheArraysOwnType) {
  const MultiArray halves({3}, DataType::float16);
  // 1 + 2⁻¹² is finer than half precision's spacing of 2⁻¹⁰ near 1, so it is stored as 1.
  halves.setValue(0, 1.0 + 1.0 / 4096);  // rounds to 1 in half precision
  EXPECT_EQ(halves.value(0), 1.0);
  const MultiArray integers({3}, DataType::int32);
  integers.setValue(0, -2.7);
  integers.setValue(1, 1e12);
  // int32 stores -2.7 truncated toward zero and clamps 1e12 to the int32 maximum.
  EXPECT_EQ(integers.value(0), -2.0);
  EXPECT_EQ(integers.value(1), 2147483647.0);
}

// The stamp lets the runtime trust an input it has seen, so it must move with every write access
// and never be shared by two arrays (a new array may reuse a freed one's address).
TEST(MultiArray, WriteStampMovesWithEveryWriteAccessAndIsSharedOnlyByCopies) {
  const MultiArray array({4}, DataType::float32);
  const MultiArray copy = array;
  const auto stamp = array.writeStamp();
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(copy.writeStamp(), stamp);
  EXPECT_EQ(array.value(2), 0.0);
  // Copies read the same storage, so their read views point at the same data.
  EXPECT_EQ(array.readView().data, copy.readView().data);
  EXPECT_EQ(array.writeStamp(), stamp) << "reading is no write";
  // Asking for the raw pointer or a view counts as a write even if nothing is written; each write
  // through copy also moves the stamp seen through array.
  const std::function<void()> writes[] = {[&] { copy.setValue(1, 2); }, [&] { copy.dataPointer(); },
                                          [&] { copy.view(); }};
  for (const auto& write : writes) {
    const auto before = array.writeStamp();
    write();
    EXPECT_NE(array.writeStamp(), before);
  }
  // Two distinct arrays never share a stamp, even with the same shape and type.
  EXPECT_NE(MultiArray({4}, DataType::float32).writeStamp(),
            MultiArray({4}, DataType::float32).writeStamp());
  float memory[4] = {};
  // An array over caller memory carries no stamp at all.
  EXPECT_FALSE(MultiArray::overMemory(memory, {4}, DataType::float32, {1}, nullptr)
                   .writeStamp()
                   .has_value());
}

TEST(MultiArray, RefusesWhatCannotBeAnArray) {
  const auto expectInvalid = [](auto&& make) {
    try {
      make();
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.kind(), RuntimeError::Kind::invalidArgument);
    }
  };
  // A negative dimension, then 2⁹⁰ elements, a count too large to hold.
  expectInvalid([] { MultiArray({2, -1}, DataType::float32); });
  expectInvalid([] { MultiArray({1 << 30, 1 << 30, 1 << 30}, DataType::float32); });
  int released = 0;
  float memory[4];
  const auto release = [&](void*) { ++released; };
  // One stride for two dimensions, then a negative stride; each refusal still calls release,
  // making two calls.
  expectInvalid([&] { MultiArray::overMemory(memory, {2, 2}, DataType::float32, {2}, release); });
  expectInvalid([&] {
    MultiArray::overMemory(memory, {2, 2}, DataType::float32, {-2, 1}, release);
  });
  EXPECT_EQ(released, 2) << "refused memory is still released";
  const MultiArray array({2, 2}, DataType::float32);
  // Index 4 is one past the last of 4 elements, and -1 is below the first.
  expectInvalid([&] { array.value(4); });
  expectInvalid([&] { array.setValue(-1, 0); });
}

}  // namespace
}  // namespace hushscribe::runtime
