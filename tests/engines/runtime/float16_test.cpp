/*
 * Checks conversion between float16 bit patterns and float or double. It round-trips every pattern
 * exhaustively, checks nearest-even rounding at ties, overflow and subnormal edges, and checks
 * that a double is rounded once rather than through float. It then compares the bulk narrowing and
 * widening routines with their portable forms, and narrowing with the exact nearest half from the
 * test reference.
 */
#include "engines/runtime/float16.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/engines/runtime/reference_ops.h"

namespace hushscribe::runtime {
namespace {

// A half is NaN when its five exponent bits are all ones and its ten mantissa bits are not all
// zero; with a zero mantissa the pattern is an infinity and is not matched.
bool isHalfNaN(std::uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }

TEST(Float16, EveryHalfSurvivesTheRoundTripThroughFloat) {
  // The counter is 32 bits wide so that reaching 0xFFFF ends the loop instead of wrapping a 16-bit
  // counter back to zero.
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    const auto half = static_cast<std::uint16_t>(bits);
    const float widened = halfToFloat(half);
    // Only NaN-ness must survive the trip; the payload bits may differ, so NaNs are not compared
    // for equality.
    if (isHalfNaN(half)) {
      ASSERT_TRUE(std::isnan(widened)) << bits;
      ASSERT_TRUE(isHalfNaN(floatToHalf(widened))) << bits;
      continue;
    }
    ASSERT_EQ(floatToHalf(widened), half) << bits;
    // Every half is exactly representable as a float, so the double path must also give back the
    // same pattern with no rounding.
    ASSERT_EQ(doubleToHalf(widened), half) << bits;
  }
}

TEST(Float16, RoundsToNearestEven) {
  struct Case {
    double value;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {1.0, 0x3C00},
      {1.0 + std::ldexp(1.0, -11), 0x3C00},      // tie, rounds to the even neighbour below
      {1.0 + 3 * std::ldexp(1.0, -11), 0x3C02},  // tie, rounds to the even neighbour above
      {65504.0, 0x7BFF},                         // largest finite half
      {65519.99, 0x7BFF},
      {65520.0, 0x7C00},  // rounds up past the largest: infinity
      {-1e9, 0xFC00},
      {std::ldexp(1.0, -14), 0x0400},  // smallest normal
      {std::ldexp(1.0, -24), 0x0001},  // smallest subnormal
      {std::ldexp(1.0, -25), 0x0000},  // tie between 0 and the smallest: even is 0
      {std::ldexp(1.5, -25), 0x0001},
      {std::ldexp(1023.5, -24), 0x0400},  // subnormal rounding up into the normals
      {-0.0, 0x8000},
      {std::numeric_limits<double>::infinity(), 0x7C00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floatToHalf(static_cast<float>(c.value)), c.expected) << c.value;
    EXPECT_EQ(doubleToHalf(c.value), c.expected) << c.value;
  }
}

TEST(Float16, DoubleRoundsOnceNotThroughFloat) {
  // Through float the 2^-40 would vanish and leave an exact tie that rounds down to 1.0.
  const double value = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
  EXPECT_EQ(floatToHalf(static_cast<float>(value)), 0x3C00);
  // Rounded once, the value lies just above the tie, so it goes up to the next half, 0x3C01.
  EXPECT_EQ(doubleToHalf(value), 0x3C01);
}

TEST(Float16, NarrowingAgreesWithExactRoundingOnASweepOfFloats) {
  std::vector<float> floats;
  // A step of 65537 samples about 65536 bit patterns spread over both signs, subnormals, normals
  // and infinities; NaNs are dropped before conversion.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 65537) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isnan(f)) floats.push_back(f);
  }
  std::vector<std::uint16_t> bulk(floats.size()), portable(floats.size());
  floatsToHalves(floats.data(), bulk.data(), floats.size());
  floatsToHalvesPortable(floats.data(), portable.data(), floats.size());
  for (std::size_t i = 0; i < floats.size(); ++i) {
    const double exact = testing::nearestHalf(floats[i]);
    const float result = halfToFloat(portable[i]);
    ASSERT_TRUE(result == exact || (result == 0 && exact == 0)) << floats[i];
    // The bulk routine must match the portable one bit for bit, not just in value.
    ASSERT_EQ(bulk[i], portable[i]) << floats[i];
  }
}

TEST(Float16, BulkWideningMatchesTheScalarForm) {
  // Every bit pattern appears once, then 0, 1 and 2 again through the wrapping cast, which gives
  // an odd length.
  std::vector<std::uint16_t> halves(0x10000 + 3);
  for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<std::uint16_t>(i);
  std::vector<float> bulk(halves.size()), portable(halves.size());
  halvesToFloats(halves.data(), bulk.data(), halves.size());
  halvesToFloatsPortable(halves.data(), portable.data(), halves.size());
  for (std::size_t i = 0; i < halves.size(); ++i) {
    // Floats are compared as bits so that NaN payloads and signed zeros must also agree.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(bulk[i]), std::bit_cast<std::uint32_t>(portable[i]))
        << i;
  }
}

}  // namespace
}  // namespace hushscribe::runtime
