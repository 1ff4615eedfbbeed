#include "engines/runtime/kernels/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace hushscribe::runtime::kernels {
namespace {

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
