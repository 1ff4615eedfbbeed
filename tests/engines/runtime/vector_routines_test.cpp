/*
 * Compares the kernel vector routines with plain double-precision references over random score
 * vectors of many lengths. The routines covered are sum, rootMeanSquare, peak, logSumExp, softmax,
 * logSoftmax, maximum and topK. Further tests then pin down exact results for infinite and NaN
 * scores, and for softmax and logSoftmax writing over their own input. The random vectors mimic
 * decoder scores, with a share of -infinity entries, a few scaled-up values and one forced tie.
 * The reference ranking fixes the tie rule that maximum and topK must follow.
 */
#include "engines/runtime/kernels/vector_routines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace hushscribe::runtime::kernels {
namespace {

using ::testing::FloatNear;
using ::testing::Pointwise;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Plain double-precision references, written the obvious way.
double referenceLogSumExp(const std::vector<float>& x) {
  // Starting at -infinity makes an empty or fully suppressed vector return -infinity without
  // calling exp, and a +infinity entry returns +infinity.
  double largest = -INFINITY;
  for (float v : x) largest = std::max(largest, static_cast<double>(v));
  if (!std::isfinite(largest)) return largest;
  double total = 0;
  // Subtracting the largest value keeps each term at most 1, so scores such as 1000 do not
  // overflow.
  for (float v : x) total += std::exp(v - largest);
  return largest + std::log(total);
}

std::vector<std::size_t> referenceRanking(const std::vector<float>& x) {
  std::vector<std::size_t> order(x.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable descending sort keeps equal scores in index order and puts -infinity entries last.
  // maximum and topK must match this order.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return x[a] > x[b]; });
  return order;
}

// Scores as a decoder step leaves them: mostly moderate, a few large ones, some suppressed.
std::vector<float> randomScores(std::size_t n, double suppressedShare, std::mt19937& random) {
  std::uniform_real_distribution<float> moderate(-20, 20);
  std::uniform_real_distribution<double> chance(0, 1);
  std::vector<float> x(n);
  for (auto& v : x) {
    const double c = chance(random);
    // Below suppressedShare the score is -infinity. Above 0.99 it is drawn from four times the
    // [-20, 20) range. Otherwise it is moderate.
    v = c < suppressedShare ? -kInf : c > 0.99 ? 4 * moderate(random) : moderate(random);
  }
  // Equal scores, so that ties are exercised.
  if (n > 4) x[n - 1] = x[n / 2];
  return x;
}

TEST(VectorRoutines, AgreeWithAPlainDoublePrecisionComputation) {
  struct Case {
    std::size_t length;
    double suppressedShare;
  };
  // The lengths sit just below, at and above 8, 16 and 32, plus 0 and a long vector. A share of
  // 0.9 at length 33 makes most entries suppressed.
  const std::vector<Case> cases = {{0, 0},    {1, 0},   {2, 0.5},    {7, 0},    {8, 0},
                                   {9, 0.3},  {15, 0},  {16, 0},     {17, 0.1}, {31, 0},
                                   {33, 0.9}, {100, 0}, {1023, 0.2}, {4099, 0}, {51865, 0.05}};
  // A fixed seed keeps runs reproducible. All cases draw from one generator, so inserting or
  // reordering a case changes every later vector.
  std::mt19937 random(11);
  for (const auto& [length, suppressedShare] : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << length << ", suppressed " << suppressedShare);
    const auto x = randomScores(length, suppressedShare, random);
    double total = 0, magnitudes = 0, squares = 0, peakMagnitude = 0;
    for (float v : x) {
      // Suppressed entries are skipped here because an infinity would swamp the reference totals.
      // The routines are fed the finite copy made below.
      if (std::isinf(v)) continue;  // sums, RMS and peak are checked on finite vectors below
      total += v;
      magnitudes += std::fabs(v);
      squares += static_cast<double>(v) * v;
      peakMagnitude = std::max(peakMagnitude, std::fabs(static_cast<double>(v)));
    }
    std::vector<float> finite = x;
    std::erase_if(finite, [](float v) { return std::isinf(v); });
    // The tolerance scales with the sum of magnitudes, since rounding error grows with those and
    // not with a total that may cancel.
    EXPECT_NEAR(sum(finite), total, 1e-6 * magnitudes + 1e-6);
    EXPECT_NEAR(rootMeanSquare(finite),
                finite.empty() ? 0.0 : std::sqrt(squares / static_cast<double>(finite.size())),
                1e-5 * peakMagnitude + 1e-7);
    // The largest magnitude is itself a float and is exact in double, so the match must be exact.
    // An empty vector must give 0.
    EXPECT_EQ(peak(finite), peakMagnitude);

    const double logTotal = referenceLogSumExp(x);
    if (std::isfinite(logTotal)) {
      EXPECT_NEAR(logSumExp(x), logTotal, 1e-5 * (1 + std::fabs(logTotal)));
    } else {
      // An infinite reference, as for empty or fully suppressed vectors, must be matched exactly
      // rather than approximately.
      EXPECT_EQ(logSumExp(x), logTotal);
    }
    std::vector<float> probabilities(length), logProbabilities(length);
    softmax(x, probabilities);
    logSoftmax(x, logProbabilities);
    double probabilitySum = 0;
    for (std::size_t i = 0; i < length; ++i) {
      // The reference probability is exp(x − logSumExp). With no finite total, every probability
      // must be 0.
      const double reference = std::isfinite(logTotal) ? std::exp(x[i] - logTotal) : 0.0;
      ASSERT_NEAR(probabilities[i], reference, 1e-5 * reference + 1e-9) << i;
      probabilitySum += probabilities[i];
      // A suppressed score, or a vector with no finite total, must give exactly -infinity, not a
      // large negative number.
      if (x[i] == -kInf || !std::isfinite(logTotal)) {
        ASSERT_EQ(logProbabilities[i], -kInf) << i;
      } else {
        ASSERT_NEAR(logProbabilities[i], x[i] - logTotal, 1e-5 * (1 + std::fabs(x[i] - logTotal)));
      }
    }
    if (std::isfinite(logTotal)) {
      EXPECT_NEAR(probabilitySum, 1.0, 1e-5);
    }

    const auto ranking = referenceRanking(x);
    const auto best = maximum(x);
    if (length == 0) {
      // On an empty vector only the value is checked, and it must be NaN.
      EXPECT_TRUE(std::isnan(best.value));
    } else {
      EXPECT_EQ(best.index, ranking[0]);
      EXPECT_EQ(best.value, x[ranking[0]]);
    }
    // k of 1, 5, half the length, and 3 past the length. The result must clamp to min(k, length):
    // length 7 with k 10 gives 7 entries, in ranking order.
    for (const std::size_t k : {std::size_t{1}, std::size_t{5}, length / 2, length + 3}) {
      const auto top = topK(x, k);
      ASSERT_EQ(top.size(), std::min(k, length));
      for (std::size_t r = 0; r < top.size(); ++r) {
        ASSERT_EQ(top[r].index, ranking[r]) << "rank " << r << " of " << k;
        ASSERT_EQ(top[r].value, x[ranking[r]]);
      }
    }
  }
}

TEST(VectorRoutines, InfiniteAndBrokenScoresGiveTheirLimits) {
  std::vector<float> out(4);
  const auto softmaxOf = [&](std::vector<float> x) {
    softmax(x, out);
    return out;
  };
  const auto logSoftmaxOf = [&](std::vector<float> x) {
    logSoftmax(x, out);
    return out;
  };
  // Suppressed everywhere: nothing is possible.
  EXPECT_EQ(softmaxOf({-kInf, -kInf, -kInf, -kInf}), std::vector<float>(4, 0.0f));
  EXPECT_EQ(logSoftmaxOf({-kInf, -kInf, -kInf, -kInf}), std::vector<float>(4, -kInf));
  EXPECT_EQ(logSumExp(std::vector<float>{-kInf, -kInf}), -kInf);
  const auto allSuppressed = maximum(std::vector<float>{-kInf, -kInf, -kInf});
  EXPECT_EQ(allSuppressed.index, 0u);
  EXPECT_EQ(allSuppressed.value, -kInf);
  // Unbounded scores share everything.
  EXPECT_EQ(softmaxOf({kInf, 3, kInf, -kInf}), (std::vector<float>{0.5f, 0, 0.5f, 0}));
  EXPECT_EQ(logSoftmaxOf({kInf, 3, kInf, -kInf}),
            (std::vector<float>{std::log(0.5f), -kInf, std::log(0.5f), -kInf}));
  EXPECT_EQ(logSumExp(std::vector<float>{1, kInf}), kInf);
  // Huge finite scores do not overflow.
  EXPECT_THAT(softmaxOf({1000, 1000, -1000, 999}),
              Pointwise(FloatNear(1e-6f), {0.4223188f, 0.4223188f, 0.0f, 0.1553624f}));
  EXPECT_NEAR(logSumExp(std::vector<float>{1000, 1000}), 1000 + std::log(2.0f), 1e-3);
  // A broken score spreads to what is computed from all scores...
  for (const float v : softmaxOf({1, kNaN, 2, 3})) EXPECT_TRUE(std::isnan(v));
  for (const float v : logSoftmaxOf({kNaN, kInf, 2, 3})) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(std::isnan(logSumExp(std::vector<float>{-kInf, kNaN})));
  EXPECT_TRUE(std::isnan(sum(std::vector<float>{1, kNaN})));
  EXPECT_TRUE(std::isnan(peak(std::vector<float>{kNaN, 1})));
  // ...but is never chosen.
  const std::vector<float> broken = {kNaN, -kInf, 2, kNaN, 2};
  // NaNs are passed over, so the first 2, at index 2, wins.
  EXPECT_EQ(maximum(broken).index, 2u);
  const auto top = topK(broken, 5);
  std::vector<std::size_t> order;
  for (const auto& entry : top) order.push_back(entry.index);
  // The equal 2s come first in index order, then the -infinity at 1, then the two NaNs last in
  // index order.
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 4, 1, 0, 3}));
  // When nothing but NaN is present, the value must still be NaN.
  EXPECT_TRUE(std::isnan(maximum(std::vector<float>{kNaN, kNaN}).value));
}

TEST(VectorRoutines, SoftmaxMayOverwriteItsInput) {
  std::vector<float> x = {1, 2, 3, -kInf, 0.5f};
  std::vector<float> separate(x.size());
  softmax(x, separate);
  softmax(x, x);
  // Writing over the input must give exactly the values computed into a separate vector.
  EXPECT_EQ(x, separate);
  std::vector<float> y = {1, 2, 3, -kInf, 0.5f};
  logSoftmax(y, separate);
  logSoftmax(y, y);
  EXPECT_EQ(y, separate);
}

}  // namespace
}  // namespace hushscribe::runtime::kernels
