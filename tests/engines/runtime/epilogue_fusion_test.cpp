// Which steps a packed product takes over, and that taking them over changes no result.
#include "engines/runtime/epilogue_fusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engines/runtime/execution_plan.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/multi_array.h"
#include "engines/runtime/thread_pool.h"

namespace hushscribe::runtime {
namespace {

using Value = GraphBuilder::Value;

constexpr std::int64_t kRows = 200, kWidth = 32;

// What a case's graph is made of: x, computed from an input before any product (a residual the
// product can add), input y [rows, width] and input s [1], and a product of many rows by constant
// weights that can be applied to any [rows, width] value.
struct Parts {
  GraphBuilder& g;
  Value x, y, s;
  std::function<Value(Value)> product;
  Value constant(const std::string& name, const Shape& shape, double value) const {
    return g.constant(name, shape, std::vector<double>(elementCount(shape), value));
  }
};

struct FusionCase {
  const char* name;
  // Builds the graph's output from the parts.
  std::function<Value(const Parts&)> build;
  std::size_t fusedSteps;
};

const FusionCase kCases[] = {
    {"scaled, then the residual added",
     [](const Parts& p) {
       return p.g.add(p.g.mul(p.product(p.x), p.constant("half", {1}, 0.5)), p.x);
     },
     2},
    {"activated, scaled by a constant on the left, then the residual added first",
     [](const Parts& p) {
       return p.g.add(p.x, p.g.mul(p.constant("third", {1}, 1.0 / 3), p.g.silu(p.product(p.x))));
     },
     3},
    {"a factor per column is not one constant",
     [](const Parts& p) {
       return p.g.add(p.g.mul(p.product(p.x), p.constant("columns", {kWidth}, 0.5)), p.x);
     },
     0},
    {"a factor that is an input is not a constant",
     [](const Parts& p) { return p.g.add(p.g.mul(p.product(p.x), p.s), p.x); }, 0},
    {"the product's result read twice",
     [](const Parts& p) {
       const Value r = p.product(p.x);
       return p.g.add(p.g.mul(r, p.constant("half", {1}, 0.5)), r);
     },
     0},
    {"the scaled result read twice",
     [](const Parts& p) {
       const Value scaled = p.g.mul(p.product(p.x), p.constant("half", {1}, 0.5));
       return p.g.add(scaled, scaled);
     },
     1},
    {"a residual of another shape is broadcast, not fused",
     [](const Parts& p) {
       return p.g.add(p.g.mul(p.product(p.x), p.constant("half", {1}, 0.5)),
                      p.constant("row", {kWidth}, 0.25));
     },
     1},
    {"an addition outside the product's memo group",
     [](const Parts& p) {
       // Computed before the product, so only the memo group keeps the addition apart: the
       // product and its scaling depend on x alone and are skipped while x stays the same.
       const Value other = p.g.silu(p.y);
       return p.g.add(p.g.mul(p.product(p.x), p.constant("half", {1}, 0.5)), other);
     },
     1},
};

// The case's graph, planned; with `keepApart`, each product's result is a model output too, which
// keeps every step after it from being fused.
struct Planned {
  std::unique_ptr<GraphBuilder> builder;  // holds the weights the plan reads
  std::unique_ptr<ExecutionPlan> plan;
};

Planned planFor(const FusionCase& c, bool keepApart) {
  auto builder = std::make_unique<GraphBuilder>();
  GraphBuilder& g = *builder;
  const Value x = g.silu(g.input("x", DataType::float32, {kRows, kWidth}));
  const Value y = g.input("y", DataType::float32, {kRows, kWidth});
  const Value s = g.input("s", DataType::float32, {1});
  std::mt19937 random(5);
  std::uniform_real_distribution<double> uniform(-0.3, 0.3);
  int products = 0;
  const auto product = [&](Value in) {
    const std::string id = std::to_string(products++);
    std::vector<double> weights(static_cast<std::size_t>(kWidth * kWidth)), bias(kWidth);
    for (auto& w : weights) w = uniform(random);
    for (auto& b : bias) b = uniform(random);
    const Value result = g.linear(in, g.constant("w" + id, {kWidth, kWidth}, weights),
                                  g.constant("b" + id, {kWidth}, bias));
    if (keepApart) g.output("product" + id, result);
    return result;
  };
  g.output("z", c.build(Parts{g, x, y, s, product}));
  // Every input is read somewhere, so that the model takes all three.
  g.output("ys", g.add(y, s));
  auto plan =
      std::make_unique<ExecutionPlan>(format::ModelFile{g.graph(), {}, nullptr, g.weights()});
  return {std::move(builder), std::move(plan)};
}

TEST(EpilogueFusionTest, FusesOnlyWhatItMayAndChangesNoBit) {
  MultiArray x({kRows, kWidth}, DataType::float32), y({kRows, kWidth}, DataType::float32);
  MultiArray s({1}, DataType::float32);
  for (std::int64_t i = 0; i < x.count(); ++i) {
    x.setValue(i, std::sin(0.37 * static_cast<double>(i)));
    y.setValue(i, std::cos(0.11 * static_cast<double>(i)));
  }
  s.setValue(0, 0.75);
  const DictionaryFeatureProvider inputs({{"x", x}, {"y", y}, {"s", s}});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Planned fusedPlan = planFor(c, false), apartPlan = planFor(c, true);
    const ExecutionPlan &fused = *fusedPlan.plan, &apart = *apartPlan.plan;
    EXPECT_EQ(fused.fusedSteps(), c.fusedSteps);
    ASSERT_EQ(apart.fusedSteps(), 0u);
    // Twice, so that a memo group's kept results are used as well as made.
    for (int run = 0; run < 2; ++run) {
      const MultiArray a = fused.run(inputs, {}, ThreadPool::shared(), "Fused").at("z");
      const MultiArray b = apart.run(inputs, {}, ThreadPool::shared(), "Apart").at("z");
      ASSERT_EQ(a.count(), b.count());
      for (std::int64_t i = 0; i < a.count(); ++i) {
        ASSERT_EQ(a.value(i), b.value(i)) << "run " << run << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace hushscribe::runtime
