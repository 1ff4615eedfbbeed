// Small models built in code, saved, loaded and run end to end.
#include "engines/runtime/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "engines/runtime/execution_plan.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/pool_hand_offs.h"
#include "engines/runtime/runtime_error.h"
#include "tests/engines/runtime/op_test_support.h"

namespace hushscribe::runtime {
namespace {

using testing::Dense;
using testing::Layout;
using testing::randomArray;
using testing::toDense;

// Each test gets a folder named after the process id and the test, so tests running at the same
// time never share files. The random engine is seeded with 7, so every run draws the same values.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("runtime-model-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left behind before the test writes its models.
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Draws count values, uniform in [-1, 1), from the fixture's seeded engine.
  std::vector<double> randomValues(std::size_t count) {
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> values(count);
    for (auto& v : values) v = d(random_);
    return values;
  }

  std::filesystem::path folder_;
  std::mt19937 random_{7};
};

// A small classifier: logits = relu(x · W1ᵀ + b1) · W2ᵀ, then softmax and the winning class.
TEST_F(ModelTest, BuildSaveLoadAndPredict) {
  // w1 has 8 rows of 4 weights, one per hidden unit; w2 has 3 rows of 8, one per class.
  const auto w1 = randomValues(8 * 4), b1 = randomValues(8), w2 = randomValues(3 * 8);
  GraphBuilder g;
  const auto x = g.input("x", DataType::float32, {2, 4});
  const auto hidden = g.relu(g.linear(x, g.constant("w1", {8, 4}, w1), g.constant("b1", {8}, b1)));
  const auto logits = g.linear(hidden, g.constant("w2", {3, 8}, w2));
  g.output("probabilities", g.softmax(logits));
  g.output("best", g.argmax(logits));
  g.save(folder_ / "Classifier.mlmodelc");

  const auto model =
      Model::load(folder_ / "Classifier.mlmodelc", {ComputeUnits::cpuOnly, false, 2});
  const auto& description = model->modelDescription();
  EXPECT_EQ(description.inputNames, std::vector<std::string>{"x"});
  // 2 rows by 3 classes gives [2, 3]; argmax's result is int32 whatever type its input has.
  EXPECT_EQ(description.inputDescriptionsByName.at("x").shape, (Shape{2, 4}));
  EXPECT_EQ(description.outputDescriptionsByName.at("probabilities").shape, (Shape{2, 3}));
  EXPECT_EQ(description.outputDescriptionsByName.at("best").dataType, DataType::int32);

  // A strided input makes the model read through caller strides rather than assume packed rows.
  const MultiArray input = randomArray({2, 4}, DataType::float32, Layout::strided, random_);
  const auto outputs = model->predict(DictionaryFeatureProvider({{"x", input}}));
  // Intermediates such as the logits are never published, even though the graph computes them.
  EXPECT_FALSE(outputs->featureValue("logits").has_value());
  const MultiArray probabilities = outputs->featureValue("probabilities")->multiArrayValue();
  const MultiArray best = outputs->featureValue("best")->multiArrayValue();
  // The reference is computed in double. For each class it recomputes every hidden unit h =
  // relu(b1[h] + Σ x·w1[h]) and adds h·w2[c][h], matching linear's transposed weights.
  for (int row = 0; row < 2; ++row) {
    std::vector<double> z(3, 0.0);
    for (int c = 0; c < 3; ++c) {
      for (int h = 0; h < 8; ++h) {
        double a = b1[static_cast<std::size_t>(h)];
        for (int i = 0; i < 4; ++i)
          a += input.value(row * 4 + i) * w1[static_cast<std::size_t>(h * 4 + i)];
        z[static_cast<std::size_t>(c)] +=
            std::max(a, 0.0) * w2[static_cast<std::size_t>(c * 8 + h)];
      }
    }
    const double sum = std::exp(z[0]) + std::exp(z[1]) + std::exp(z[2]);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(probabilities.value(row * 3 + c), std::exp(z[static_cast<std::size_t>(c)]) / sum,
                  1e-5);
    }
    // value returns a double, so the winning index is turned into a double before comparing.
    EXPECT_EQ(best.value(row),
              static_cast<double>(std::max_element(z.begin(), z.end()) - z.begin()));
  }
}

// A recurrent step whose new state is written over the state that was its input, the way a
// decoder's caller keeps one state array across steps: h' = tanh(h · U + x · V).
TEST_F(ModelTest, AnOutputBackingMayBeAnInputOfTheSamePrediction) {
  // Unlike linear, matmul takes its weights untransposed: u is [6, 6] and v is [3, 6], giving h·u
  // and x·v.
  const auto u = randomValues(6 * 6), v = randomValues(3 * 6);
  GraphBuilder g;
  const auto h = g.input("h_in", DataType::float32, {2, 6});
  const auto x = g.input("x", DataType::float32, {2, 3});
  const auto next = g.tanh(
      g.add(g.matmul(h, g.constant("u", {6, 6}, u)), g.matmul(x, g.constant("v", {3, 6}, v))));
  g.output("h_out", next);
  // h_copy must still show the old state after h_out's backing, the same memory as h_in, has been
  // overwritten.
  g.output("h_copy", h);  // passes the old state through while the backing is overwritten
  g.save(folder_ / "Step.mlmodelc");
  const auto model = Model::load(folder_ / "Step.mlmodelc");

  // The state lives in padded caller memory, as pooled arrays do.
  const MultiArray state = randomArray({2, 6}, DataType::float32, Layout::strided, random_);
  const MultiArray input = randomArray({2, 3}, DataType::float32, Layout::dense, random_);
  const Dense before = toDense(state);
  PredictionOptions options;
  // h_out is written into state itself, the same array this prediction reads as h_in.
  options.outputBackings.emplace("h_out", state);
  // A provider over the caller's own fields, answering exactly its two names.
  struct StepInputs : FeatureProvider {
    MultiArray state, input;
    StepInputs(MultiArray s, MultiArray i) : state(std::move(s)), input(std::move(i)) {}
    std::vector<std::string> featureNames() const override { return {"h_in", "x"}; }
    std::optional<FeatureValue> featureValue(const std::string& name) const override {
      if (name == "h_in") return FeatureValue(state);
      if (name == "x") return FeatureValue(input);
      return std::nullopt;
    }
  };
  const auto outputs = model->predict(StepInputs(state, input), options);

  // The output is the backing array itself, not a copy of it.
  EXPECT_TRUE(outputs->featureValue("h_out")->multiArrayValue().sharesStorageWith(state));
  // before was taken from state before the prediction, so it holds the old state.
  EXPECT_EQ(toDense(outputs->featureValue("h_copy")->multiArrayValue()).values, before.values);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 6; ++c) {
      double sum = 0;
      // The reference reads the old state from before, since state now holds the new one; u is
      // indexed k * 6 + c, as in h·u.
      for (int k = 0; k < 6; ++k)
        sum += before.values[static_cast<std::size_t>(r * 6 + k)] *
               u[static_cast<std::size_t>(k * 6 + c)];
      for (int k = 0; k < 3; ++k)
        sum += input.value(r * 3 + k) * v[static_cast<std::size_t>(k * 6 + c)];
      EXPECT_NEAR(state.value(r * 6 + c), std::tanh(sum), 1e-5);
    }
  }
}

// A decoder-style step on float16 caches held in padded caller memory: the cache is read
// through its strides, summed per embedding row, and the step's update is returned in float16.
TEST_F(ModelTest, Float16CachesAreReadThroughTheirStrides) {
  GraphBuilder g;
  // The cache is 4 embedding rows of 8 positions; reshape views it as [4, 8].
  const auto cache = g.input("key_cache", DataType::float16, {1, 4, 1, 8});
  const auto x = g.input("x", DataType::float16, {1, 4, 1, 1});
  // A float16 column of eight ones, so [4, 8]·[8, 1] gives one sum per row.
  const auto ones = g.constant("ones", {8, 1}, std::vector<double>(8, 1.0), DataType::float16);
  g.output("row_sums", g.matmul(g.reshape(cache, {4, 8}), ones));
  // x is cast to float32, doubled, then cast back to float16. Doubling changes only the exponent,
  // so the values compare exactly below.
  g.output("key_cache_updates", g.cast(g.mul(g.cast(x, DataType::float32),
                                             g.constant("two", {1}, std::vector<double>{2.0})),
                                       DataType::float16));
  g.save(folder_ / "Decoder.mlmodelc");
  const auto model = Model::load(folder_ / "Decoder.mlmodelc");

  const MultiArray keys = randomArray({1, 4, 1, 8}, DataType::float16, Layout::strided, random_);
  const MultiArray step = randomArray({1, 4, 1, 1}, DataType::float16, Layout::dense, random_);
  const auto outputs =
      model->predict(DictionaryFeatureProvider({{"key_cache", keys}, {"x", step}}));
  const MultiArray sums = outputs->featureValue("row_sums")->multiArrayValue();
  const MultiArray updates = outputs->featureValue("key_cache_updates")->multiArrayValue();
  // With float16 operands the product stays float16.
  EXPECT_EQ(sums.dataType(), DataType::float16);
  for (int e = 0; e < 4; ++e) {
    double sum = 0;
    for (int s = 0; s < 8; ++s) sum += keys.value(e * 8 + s);
    // The double sum is rounded to the nearest half first; the tolerance of 1e-3 relative to the
    // sum's size allows for a different summing order.
    EXPECT_NEAR(sums.value(e), testing::nearestHalf(sum), 1e-3 * (1 + std::fabs(sum)));
    EXPECT_EQ(updates.value(e), 2 * step.value(e));
  }
}

TEST_F(ModelTest, PredictionsRefuseInputsAndBackingsThatDoNotFit) {
  GraphBuilder g;
  const auto x = g.input("x", DataType::float32, {1, 4});
  g.output("y", g.sigmoid(x));
  g.save(folder_ / "Sigmoid.mlmodelc");
  const auto model = Model::load(folder_ / "Sigmoid.mlmodelc");
  // good matches the input exactly; backing starts at 42 so any write to it shows.
  const MultiArray good({1, 4}, DataType::float32);
  const MultiArray backing({1, 4}, DataType::float32);
  backing.setValue(0, 42);

  struct Refusal {
    std::map<std::string, MultiArray> inputs;
    std::map<std::string, MultiArray> backings;
    std::string message;
  };
  // Each case gives inputs, backings and a piece of the expected message: missing input, wrong
  // shape, wrong type, backing of the wrong shape, bad input alongside a fitting backing, and a
  // backing naming no output.
  const Refusal refusals[] = {
      {{}, {}, "Model \"Sigmoid.mlmodelc\": input \"x\" is missing"},
      {{{"x", MultiArray({1, 5}, DataType::float32)}},
       {},
       "Model \"Sigmoid.mlmodelc\": input \"x\" is float32 [1, 5], expected float32 [1, 4]"},
      {{{"x", MultiArray({1, 4}, DataType::float16)}}, {}, "input \"x\" is float16 [1, 4]"},
      {{{"x", good}},
       {{"y", MultiArray({4}, DataType::float32)}},
       "output backing \"y\" is float32 [4]"},
      {{{"x", MultiArray({1, 5}, DataType::float32)}}, {{"y", backing}}, "input \"x\""},
      {{{"x", good}}, {{"z", backing}}, "output backing \"z\" names no output"},
  };
  for (const auto& r : refusals) {
    // The braces fill PredictionOptions' first member with the case's backings.
    PredictionOptions options{r.backings};
    try {
      model->predict(DictionaryFeatureProvider(r.inputs), options);
      // Reached only when predict returned instead of throwing.
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.kind(), RuntimeError::Kind::predictionFailed);
      EXPECT_NE(std::string(error.what()).find(r.message), std::string::npos) << error.what();
    }
  }
  // backing took part only in the case with the bad input, so the check must have refused before
  // anything was written.
  EXPECT_EQ(backing.value(0), 42.0) << "a refused prediction wrote its backing";
}

// Intermediates share workspace once they are dead, and the plan stays right when they do.
TEST_F(ModelTest, DeadIntermediatesShareWorkspace) {
  GraphBuilder g;
  auto v = g.input("x", DataType::float32, {64, 64});
  // Even steps apply silu, odd steps square, ten steps in all, each reading only the previous
  // result.
  for (int i = 0; i < 10; ++i) v = (i % 2 == 0) ? g.silu(v) : g.mul(v, v);
  g.output("y", v);
  g.save(folder_ / "Chain.mlmodelc");
  const ExecutionPlan plan(format::readModelFile(folder_ / "Chain.mlmodelc"));
  // One block is 64 · 64 · 4 = 16384 bytes; since a step needs only its input and its result, two
  // blocks are enough.
  EXPECT_LE(plan.workspaceBytes(), 2u * 64 * 64 * 4) << "ten intermediates, two alive at a time";

  const auto model = Model::load(folder_ / "Chain.mlmodelc");
  const MultiArray x = randomArray({64, 64}, DataType::float32, Layout::dense, random_);
  const MultiArray y =
      model->predict(DictionaryFeatureProvider({{"x", x}}))->featureValue("y")->multiArrayValue();
  // A stride of 97 samples 43 of the 4096 elements.
  for (std::int64_t i = 0; i < x.count(); i += 97) {
    double e = x.value(i);
    // The same alternation in double: even k applies e / (1 + exp(-e)), odd k squares.
    for (int k = 0; k < 10; ++k) e = (k % 2 == 0) ? e / (1 + std::exp(-e)) : e * e;
    EXPECT_NEAR(y.value(i), e, 1e-5 * (1 + std::fabs(e)));
  }
}

// A relu whose input no later step reads writes over that input (a window's first convolution and
// its relu), and one whose input is read again, or an op that cannot run in place, does not.
TEST_F(ModelTest, InPlaceStepsWriteOverInputsNothingReadsAfter) {
  constexpr std::int64_t kSide = 64;
  // 64 · 64 · 4 = 16384 bytes, the size of one intermediate.
  constexpr std::size_t kBlock = kSide * kSide * sizeof(float);
  const auto relu = [](double v) { return std::max(v, 0.0); };
  const auto silu = [](double v) { return v / (1 + std::exp(-v)); };
  using Value = GraphBuilder::Value;
  // blocks is the workspace each graph is expected to plan, counted in kBlock units.
  struct Case {
    std::string name;
    std::function<Value(GraphBuilder&, Value)> graph;
    std::function<double(double)> expected;
    std::size_t blocks;
  };
  // Relu and ReluOfRelu write over the sub's result, so one block; the add reads a after the relu,
  // so no overwrite and three blocks; silu does not run in place, so two.
  const Case cases[] = {
      {"Relu", [](GraphBuilder& g, Value a) { return g.relu(a); }, relu, 1},
      {"ReluOfRelu", [](GraphBuilder& g, Value a) { return g.relu(g.relu(a)); }, relu, 1},
      {"ReluInputReadAgain", [](GraphBuilder& g, Value a) { return g.add(g.relu(a), a); },
       [&](double v) { return relu(v) + v; }, 3},
      {"Silu", [](GraphBuilder& g, Value a) { return g.silu(a); }, silu, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphBuilder g;
    const auto x = g.input("x", DataType::float32, {kSide, kSide});
    const auto shift = std::vector<double>{0.25};
    // Subtracting a constant makes the case's input an intermediate written by the sub step rather
    // than the caller's x.
    g.output("y", c.graph(g, g.sub(x, g.constant("shift", {1}, shift))));
    const auto folder = folder_ / (c.name + ".mlmodelc");
    g.save(folder);
    EXPECT_EQ(ExecutionPlan(format::readModelFile(folder)).workspaceBytes(), c.blocks * kBlock);
    const MultiArray xs = randomArray({kSide, kSide}, DataType::float32, Layout::dense, random_);
    const MultiArray y = Model::load(folder)
                             ->predict(DictionaryFeatureProvider({{"x", xs}}))
                             ->featureValue("y")
                             ->multiArrayValue();
    for (std::int64_t i = 0; i < xs.count(); i += 31) {
      // The expected function is applied to the shifted value, matching the sub that feeds each
      // graph.
      EXPECT_NEAR(y.value(i), c.expected(xs.value(i) - 0.25), 1e-5) << i;
    }
  }
}

// A large constant read unpacked (a layer's projected positions) is given back after each step
// that reads it and read in again from the model file by the next prediction.
TEST_F(ModelTest, LargeConstantsGivenBackAreReadAgainByTheNextPrediction) {
  constexpr std::int64_t kRows = 256, kColumns = 512;
  const auto constant = randomValues(kRows * kColumns);
  GraphBuilder g;
  const auto x = g.input("x", DataType::float32, {kRows, kColumns});
  g.output("y", g.add(x, g.constant("positions", {kRows, kColumns}, constant)));
  g.save(folder_ / "Positions.mlmodelc");
  const auto model = Model::load(folder_ / "Positions.mlmodelc");
  // Each prediction after the first reads the constant after it was given back at the end of the
  // one before, so all three must see the same values.
  for (int prediction = 0; prediction < 3; ++prediction) {
    const MultiArray xs = randomArray({kRows, kColumns}, DataType::float32, Layout::dense, random_);
    const MultiArray y = model->predict(DictionaryFeatureProvider({{"x", xs}}))
                             ->featureValue("y")
                             ->multiArrayValue();
    for (std::int64_t i = 0; i < xs.count(); i += 101) {
      ASSERT_NEAR(y.value(i), xs.value(i) + constant[static_cast<std::size_t>(i)], 1e-5)
          << "prediction " << prediction << ", element " << i;
    }
  }
}

// A decoding step's graph, of single rows, runs on the calling thread even when given a pool; a
// graph of many rows shares its work out.
TEST_F(ModelTest, GraphsOfSmallValuesRunOnTheCallingThread) {
  // Builds x[rows, 256]·w[256, 4096], saves it and returns only its ExecutionPlan; no Model is
  // loaded.
  const auto plan = [&](std::int64_t rows, const std::string& name) {
    GraphBuilder g;
    const auto x = g.input("x", DataType::float32, {rows, 256});
    g.output("y", g.matmul(x, g.constant("w", {256, 4096}, randomValues(256 * 4096))));
    g.save(folder_ / name);
    return ExecutionPlan(format::readModelFile(folder_ / name));
  };
  // 64 rows are enough for the work to be shared out; a single row is not.
  EXPECT_FALSE(plan(64, "Window.mlmodelc").runsOnCaller());
  const ExecutionPlan step = plan(1, "Step.mlmodelc");
  ASSERT_TRUE(step.runsOnCaller());
  ThreadPool pool(2);
  const MultiArray x = randomArray({1, 256}, DataType::float32, Layout::dense, random_);
  // Made before the run, so a reading of zero nanoseconds means no loop of this run was handed to
  // the pool.
  const PoolHandOffs handOffs;
  // The step is run directly with a pool of two threads and empty options.
  step.run(DictionaryFeatureProvider({{"x", x}}), {}, pool, "Step");
  EXPECT_EQ(handOffs.nanoseconds(), 0) << "a loop went to the pool";
}

TEST_F(ModelTest, ConcurrentPredictionsOnOneModelAgree) {
  GraphBuilder g;
  const auto x = g.input("x", DataType::float32, {32, 128});
  const auto w = g.constant("w", {128, 128}, randomValues(128 * 128));
  // layerNorm is given neither optional argument.
  g.output("y", g.layerNorm(g.gelu(g.matmul(x, w)), std::nullopt, std::nullopt));
  g.save(folder_ / "Shared.mlmodelc");
  const auto model = Model::load(folder_ / "Shared.mlmodelc");
  const MultiArray x1 = randomArray({32, 128}, DataType::float32, Layout::dense, random_);
  // Threads compare whole arrays for exact equality, so concurrent runs must give the same bits as
  // this one, not merely near values.
  const auto expected = toDense(
      model->predict(DictionaryFeatureProvider({{"x", x1}}))->featureValue("y")->multiArrayValue());
  std::vector<std::thread> threads;
  // Atomic because three threads count into it.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        const auto y = model->predict(DictionaryFeatureProvider({{"x", x1}}))
                           ->featureValue("y")
                           ->multiArrayValue();
        if (toDense(y).values != expected.values) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Window-sized graphs of one model take turns with one workspace: callers predicting at once,
// some on the graph and some on its length variant, each with an input of its own, get what each
// gets alone.
TEST_F(ModelTest, ConcurrentPredictionsOnAGraphAndItsVariantAgree) {
  constexpr std::int64_t kRows = 96, kWidth = 128, kOutputs = 1024;
  const auto build = [&](bool normalize) {
    GraphBuilder g;
    const auto x = g.input("x", DataType::float32, {kRows, kWidth});
    // n takes no part in the arithmetic; it only chooses which graph runs.
    g.input("n", DataType::int32, {1});
    const auto product =
        g.gelu(g.matmul(x, g.constant("w", {kWidth, kOutputs}, randomValues(kWidth * kOutputs))));
    g.output("y", normalize ? g.layerNorm(product, std::nullopt, std::nullopt) : product);
    return g;
  };
  GraphBuilder main = build(true);
  // The variant skips the layer norm and covers lengths up to 2.
  main.addVariant("n", 2, build(false));
  main.save(folder_ / "Window.mlmodelc");
  const auto model = Model::load(folder_ / "Window.mlmodelc");

  struct Caller {
    MultiArray x;
    MultiArray length;
    Dense alone;
  };
  std::vector<Caller> callers;
  // Lengths 1 and 2 go to the variant, 5 and 7 to the main graph, so both run at once.
  for (const double n : {1.0, 5.0, 2.0, 7.0}) {
    Caller caller{randomArray({kRows, kWidth}, DataType::float32, Layout::dense, random_),
                  MultiArray({1}, DataType::int32),
                  {}};
    caller.length.setValue(0, n);
    callers.push_back(std::move(caller));
  }
  const auto predict = [&](const Caller& caller) {
    return toDense(
        model->predict(DictionaryFeatureProvider({{"x", caller.x}, {"n", caller.length}}))
            ->featureValue("y")
            ->multiArrayValue());
  };
  for (auto& caller : callers) caller.alone = predict(caller);
  // Caller 0's x with length 5 runs the main graph and with length 1 the variant; different
  // results prove a mix-up would be caught.
  ASSERT_NE(callers[0].alone.values, predict({callers[0].x, callers[1].length, {}}).values)
      << "the variant computes the same as the graph: the test could not tell them apart";

  std::atomic<int> mismatches{0};
  {
    // jthreads join when the block ends, so mismatches is read only once every thread is done.
    std::vector<std::jthread> threads;
    for (const auto& caller : callers) {
      // Captures a reference to an element of callers, which stays put because the vector is no
      // longer changed.
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          if (predict(caller).values != caller.alone.values) ++mismatches;
        }
      });
    }
  }
  EXPECT_EQ(mismatches.load(), 0);
}

// y = x · factor, with a variant that doubles instead for lengths up to 2.
TEST_F(ModelTest, LengthVariantsRunForTheLengthsTheyCover) {
  // y = reshape(x · factor, outputShape); the shape lets a variant differ in its output alone.
  const auto build = [](double factor, Shape outputShape) {
    GraphBuilder g;
    const auto x = g.input("x", DataType::float32, {4});
    g.input("n", DataType::int32, {1});
    const std::vector<double> f{factor};
    g.output("y", g.reshape(g.mul(x, g.constant("factor", {1}, f)), outputShape));
    return g;
  };
  // The main graph multiplies by 1; the variant, for n up to 2, by 2.
  GraphBuilder main = build(1, {4});
  main.addVariant("n", 2, build(2, {4}));
  main.save(folder_ / "Scaled.mlmodelc");
  const auto y = [&](const Model& model, double n) {
    MultiArray x({4}, DataType::float32), length({1}, DataType::int32);
    // With x[1] = 5, y[1] is 5 from the main graph and 10 from the variant.
    x.setValue(1, 5);
    length.setValue(0, n);
    return model.predict(DictionaryFeatureProvider({{"x", x}, {"n", length}}))
        ->featureValue("y")
        ->multiArrayValue()
        .value(1);
  };
  const auto model = Model::load(folder_ / "Scaled.mlmodelc");
  // 0 and 2 run the variant; 3 is past its limit and -1 falls outside it, so both run the main
  // graph.
  EXPECT_EQ(y(*model, 0), 10);
  EXPECT_EQ(y(*model, 2), 10);
  EXPECT_EQ(y(*model, 3), 5);
  EXPECT_EQ(y(*model, -1), 5);
  ModelConfiguration mainOnly;
  mainOnly.useLengthVariants = false;
  // With variants turned off, even n = 1 runs the main graph.
  EXPECT_EQ(y(*Model::load(folder_ / "Scaled.mlmodelc", mainOnly), 1), 5);

  // "x" is float32, so it cannot be a length input; with "n" the variant's [2, 2] output fails to
  // match the main graph's [4].
  const std::pair<std::string, std::string> refused[] = {{"x", "is no int32 input"},
                                                         {"n", "has other inputs or outputs"}};
  for (const auto& [lengthInput, message] : refused) {
    GraphBuilder bad = build(1, {4});
    bad.addVariant(lengthInput, 2, build(2, {2, 2}));
    bad.save(folder_ / "Bad.mlmodelc");
    try {
      Model::load(folder_ / "Bad.mlmodelc");
      ADD_FAILURE() << lengthInput;
    } catch (const RuntimeError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST_F(ModelTest, LoadingNeedsACompleteModelFolder) {
  struct Case {
    std::filesystem::path folder;
    std::string message;
  };
  // Empty lacks coremldata.bin, Plain lacks the .mlmodelc suffix, and Hollow's coremldata.bin is a
  // folder.
  std::filesystem::create_directories(folder_ / "Empty.mlmodelc");
  std::filesystem::create_directories(folder_ / "Plain");
  std::filesystem::create_directories(folder_ / "Hollow.mlmodelc" / "coremldata.bin");
  const Case cases[] = {
      {folder_ / "Missing.mlmodelc", "Cannot load model \"Missing.mlmodelc\": no such folder"},
      {folder_ / "Empty.mlmodelc",
       "Cannot load model \"Empty.mlmodelc\": the folder holds no coremldata.bin"},
      {folder_ / "Plain", "name ends with \".mlmodelc\""},
      {folder_ / "Hollow.mlmodelc",
       "Cannot load model \"Hollow.mlmodelc\": coremldata.bin is not a regular file"},
  };
  for (const auto& c : cases) {
    try {
      Model::load(c.folder);
      ADD_FAILURE() << "loaded " << c.folder;
    } catch (const RuntimeError& error) {
      // Every folder problem is reported as modelLoadFailed, never as another kind.
      EXPECT_EQ(error.kind(), RuntimeError::Kind::modelLoadFailed);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace hushscribe::runtime
