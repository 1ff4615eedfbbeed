// The profile's bookkeeping: every step a run performs is counted once, under its op and, for a
// product, under its shape; the shares of the total add up; nothing is recorded while no profile
// is attached; and the pool counts hand-offs only for the thread that asked.
#include "engines/runtime/plan_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "engines/runtime/pool_hand_offs.h"
#include "engines/runtime/runtime.h"
#include "engines/runtime/thread_pool.h"

namespace hushscribe::runtime {
namespace {

using kernels::ProductArithmetic;

class PlanProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number in the name keeps this folder apart from folders left by other tests or
    // processes.
    folder_ = std::filesystem::temp_directory_path() /
              ("hushscribe-profile-" + std::to_string(std::random_device{}()));
    GraphBuilder g;
    const auto x = g.input("x", DataType::float32, {4, 8});
    std::vector<double> weights(6 * 8);
    // 6 × 8 = 48 weights counting up from −20 to 27, so the constants are nonzero and change sign.
    std::iota(weights.begin(), weights.end(), -20.0);
    // Constant weights over many rows: packed at load.
    const auto projected = g.linear(x, g.constant("w", {6, 8}, weights));
    const auto normalized = g.layerNorm(projected, std::nullopt, std::nullopt);
    // normalized is [4, 6]; transposed it becomes [6, 4], the operand softmax sees.
    g.output("probabilities", g.softmax(g.transpose(normalized, {1, 0})));
    // Products of two computed operands run unpacked: batched, and with the rows transposed.
    const auto halves = g.reshape(x, {2, 2, 8});
    // x reshaped to [2, 2, 8] times its own transpose: two batches of 2 × 2 products over 8, the
    // shape {2, 2, 2, 8} expected below.
    g.output("scores", g.matmul(halves, halves, false, true));
    // normalizedᵀ [6, 4] times normalized [4, 6]: a 6 × 6 product over 4, expected below as {1, 6,
    // 6, 4}.
    g.output("gram", g.matmul(normalized, normalized, true, false));
    g.save(folder_ / "Profiled.mlmodelc");
    model_ = Model::load(folder_ / "Profiled.mlmodelc");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Each run hears other values, so no step is skipped as already done.
  void run(int variant) {
    MultiArray x({4, 8}, DataType::float32);
    for (std::int64_t i = 0; i < x.count(); ++i)
      x.setValue(i, 0.1 * static_cast<double>(i + variant));
    model_->predict(DictionaryFeatureProvider({{"x", x}}));
  }

  std::filesystem::path folder_;
  std::unique_ptr<Model> model_;
};

TEST_F(PlanProfileTest, EveryStepIsCountedOnceUnderItsOpAndEveryProductUnderItsShape) {
  PlanProfile profile;
  profile.attach();
  for (int r = 0; r < 3; ++r) run(r);
  profile.detach();

  EXPECT_EQ(profile.runs(), 3);
  // Three runs of three products give matmul 3 × 3 = 9, and the linear step is one of them, with
  // no name of its own; every other op gets 3, and since the maps must be equal, inputs and
  // constants get no entry at all.
  const std::map<std::string, std::int64_t> expectedCalls{
      {"matmul", 9}, {"layerNorm", 3}, {"transpose", 3}, {"softmax", 3}, {"reshape", 3}};
  std::map<std::string, std::int64_t> calls;
  std::int64_t stepNanoseconds = 0;
  for (const auto& [op, times] : profile.byOp()) {
    calls[op] = times.calls;
    stepNanoseconds += times.nanoseconds;
    // Time spent handing work to the pool is part of a step's own time, so it can never exceed it.
    EXPECT_LE(times.handOffNanoseconds, times.nanoseconds) << op;
  }
  EXPECT_EQ(calls, expectedCalls);
  // Steps alone stay within the total, which also holds the time between steps.
  EXPECT_LE(static_cast<double>(stepNanoseconds) * 1e-9, profile.totalSeconds());

  // Fields in the order batch, rows, columns, inner length, as the three shapes traced above bear
  // out; only the packed product names an arithmetic.
  const ProductShape packed{
      1, 4, 6, 8, DataType::float32, DataType::float32, ProductArithmetic::float32};
  const ProductShape batched{2, 2, 2, 8, DataType::float32, DataType::float32, std::nullopt};
  const ProductShape transposedRows{1, 6, 6, 4, DataType::float32, DataType::float32, std::nullopt};
  std::map<ProductShape, std::int64_t> productCalls;
  for (const auto& [shape, times] : profile.byProduct()) productCalls[shape] = times.calls;
  EXPECT_EQ(productCalls,
            (std::map<ProductShape, std::int64_t>{{packed, 3}, {batched, 3}, {transposedRows, 3}}));
  // A multiply and an add per term: 2 · 4 · 6 · 8 = 384.
  EXPECT_DOUBLE_EQ(packed.flops(), 2.0 * 4 * 6 * 8);
}

TEST_F(PlanProfileTest, SharesOfTheFamiliesHandOffsAndTheGapsBetweenStepsMakeTheTotal) {
  PlanProfile profile;
  profile.attach();
  for (int r = 0; r < 2; ++r) run(r);
  profile.detach();

  double shareSum = 0, secondsSum = 0;
  std::set<std::string> names;
  for (const auto& share : profile.shares()) {
    EXPECT_GE(share.seconds, 0) << share.what;
    shareSum += share.share;
    secondsSum += share.seconds;
    names.insert(share.what);
  }
  // Each share is a fraction of the total time, so the shares add up to 1 while their seconds add
  // up to totalSeconds.
  EXPECT_NEAR(shareSum, 1.0, 1e-9);
  EXPECT_NEAR(secondsSum, profile.totalSeconds(), 1e-9);
  // Besides the op families present, hand-offs to the pool and the gaps between steps each get a
  // share of their own.
  EXPECT_EQ(names, (std::set<std::string>{"matrix products", "layer norm and normalization",
                                          "softmax", "transposes, reshapes, copies",
                                          std::string(kPoolHandOffs), std::string(kBetweenSteps)}));
}

TEST_F(PlanProfileTest, RecordsOnlyWhileAttached) {
  PlanProfile profile, other;
  run(0);
  // A run made before any attach is recorded nowhere.
  EXPECT_EQ(profile.runs(), 0);
  profile.attach();
  run(1);
  other.attach();  // takes over
  run(2);
  profile.detach();  // no longer attached: changes nothing
  run(3);
  other.detach();
  run(4);
  EXPECT_EQ(PlanProfile::attached(), nullptr);
  // profile saw only run 1 and other saw runs 2 and 3; run 4 came after both had detached.
  EXPECT_EQ(profile.runs(), 1);
  EXPECT_EQ(other.runs(), 2);
  EXPECT_EQ(profile.byOp().at("softmax").calls, 1);
}

TEST(PlanProfile, EveryOpOfTheRuntimeBelongsToAFamily) {
  for (auto family :
       {ops::elementwiseOps, ops::activationOps, ops::normalizationOps, ops::matmulOps,
        ops::layoutOps, ops::indexingOps, ops::convolutionOps, ops::recurrentOps, ops::attentionOps,
        ops::cacheAttentionOps, ops::signalOps}) {
    // No op listed by any of these families may fall under "other".
    for (const auto& op : family()) EXPECT_NE(opFamily(op.name), "other") << op.name;
  }
}

TEST(PoolHandOffs, CountsOnlyTheLoopsTheCountingThreadHandsToWorkers) {
  ThreadPool pool(2);
  const auto spread = [&] {
    std::vector<double> sums(2);
    // Two chunks of one index each, so the work goes to the pool; each chunk writes only its own
    // slot of sums, chosen by begin.
    pool.parallelFor(2, 1, [&](std::int64_t begin, std::int64_t) {
      for (int i = 0; i < 200000; ++i) sums[static_cast<std::size_t>(begin)] += std::sqrt(i);
    });
  };
  // No counter is current on this thread until one is constructed, and constructing counting makes
  // it current.
  EXPECT_EQ(PoolHandOffs::onThisThread(), nullptr);
  PoolHandOffs counting;
  pool.parallelFor(1000, 5000, [](std::int64_t, std::int64_t) {});  // runs inline
  // A loop the calling thread runs itself costs no hand-off.
  EXPECT_EQ(counting.nanoseconds(), 0);
  std::thread other([&] {
    spread();
    EXPECT_EQ(PoolHandOffs::onThisThread(), nullptr);
  });
  other.join();
  // Hand-offs made by another thread are not charged to this thread's counter, and that thread has
  // no current counter of its own.
  EXPECT_EQ(counting.nanoseconds(), 0);

  const std::int64_t started = steadyNanoseconds();
  for (int i = 0; i < 10; ++i) spread();
  const std::int64_t wall = steadyNanoseconds() - started;
  EXPECT_GE(counting.nanoseconds(), 0);
  // Hand-off time is bounded by the wall time of the ten loops that caused it.
  EXPECT_LE(counting.nanoseconds(), wall);
  {
    // A nested counter is current while it lives and, once destroyed, gives the place back to the
    // outer one.
    PoolHandOffs inner;
    EXPECT_EQ(PoolHandOffs::onThisThread(), &inner);
  }
  EXPECT_EQ(PoolHandOffs::onThisThread(), &counting);
}

}  // namespace
}  // namespace hushscribe::runtime
