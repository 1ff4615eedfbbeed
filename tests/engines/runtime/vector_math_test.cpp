#include "engines/runtime/kernels/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engines/runtime/kernels/activation_rows.h"

namespace hushscribe::runtime::kernels {
namespace {

// GELU against double precision: close to the rounding of its result where that is large, and
// still a few digits right far below zero, where 1 + erf cancels to nothing in float; more than
// one block of 256, with a tail; infinities and NaN as the plain formula gives them.
TEST(VectorMath, GeluKeepsItsPrecisionAcrossTheLine) {
  std::vector<float> x;
  for (double v = -20; v < 13; v += 0.0371) x.push_back(static_cast<float>(v));
  x.push_back(std::numeric_limits<float>::infinity());
  x.push_back(std::numeric_limits<float>::quiet_NaN());
  std::vector<float> y(x.size());
  activateRows(Activation::gelu, x.data(), y.data(), x.size());
  for (std::size_t i = 0; i + 2 < x.size(); ++i) {
    const double v = x[i], exact = 0.5 * v * std::erfc(-v / std::sqrt(2.0));
    EXPECT_NEAR(y[i], exact, 4e-7 * (1 + std::fabs(exact))) << v;
    if (std::fabs(exact) > 1e-30) {
      EXPECT_NEAR(y[i] / exact, 1.0, 1e-4) << v;
    }
  }
  EXPECT_EQ(y[x.size() - 2], std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(y.back()));
}

TEST(VectorMath, ExponentialIsAccurateAcrossTheWholeRange) {
  std::vector<float> x;
  for (double v = -110; v < 95; v += 0.0137) x.push_back(static_cast<float>(v));
  for (float v : {0.0f, -0.0f, 88.72f, 88.73f, -87.33f, -103.97f, -104.0f, 1e-30f}) x.push_back(v);
  x.push_back(std::numeric_limits<float>::infinity());
  x.push_back(-std::numeric_limits<float>::infinity());
  x.push_back(std::numeric_limits<float>::quiet_NaN());  // odd count: the tail path runs too
  std::vector<float> y = x;
  expInPlace(y.data(), y.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double exact = std::exp(static_cast<double>(x[i]));
    if (std::isnan(x[i])) {
      EXPECT_TRUE(std::isnan(y[i]));
    } else if (exact > std::numeric_limits<float>::max()) {
      EXPECT_EQ(y[i], std::numeric_limits<float>::infinity()) << x[i];
    } else if (exact < std::numeric_limits<float>::min()) {
      EXPECT_NEAR(y[i], exact, 2 * std::numeric_limits<float>::denorm_min()) << x[i];
    } else {
      EXPECT_NEAR(y[i], exact, 4 * std::numeric_limits<float>::epsilon() * exact) << x[i];
    }
  }
}

}  // namespace
}  // namespace hushscribe::runtime::kernels
