/*
 * Checks that loadAsync and predictAsync do their work on another thread, yet return the same
 * results and throw the same errors as Model::load and Model::predict. Each featureValue call on
 * ThreadNotingProvider records the calling thread's id, so a test can count the distinct threads
 * that read an input. The fixture saves a softmax model over one float32 [1, 4] input named
 * "scores", and scores() wraps values in such a provider. failureOf turns a throwing call into its
 * message, so a blocking error and an asynchronous error can be compared as strings.
 */
#include "engines/runtime/model_tasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "engines/runtime/array_conversions.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/runtime_error.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::runtime {
namespace {

// Inputs from a map, noting the threads that read them.
class ThreadNotingProvider : public FeatureProvider {
 public:
  // The map is handed to a DictionaryFeatureProvider, which answers every lookup; this class only
  // adds the thread bookkeeping.
  explicit ThreadNotingProvider(std::map<std::string, MultiArray> arrays)
      : arrays_(std::move(arrays)) {}

  std::vector<std::string> featureNames() const override { return arrays_.featureNames(); }
  // The lock is taken because the blocking and the asynchronous predictions may read at the same
  // time from different threads; the set keeps one entry per thread, however many reads that
  // thread makes.
  std::optional<FeatureValue> featureValue(const std::string& name) const override {
    std::lock_guard lock(mutex_);
    readers_.insert(std::this_thread::get_id());
    return arrays_.featureValue(name);
  }
  // Returns a copy taken under the lock, so the caller gets a stable snapshot even if a prediction
  // is still reading.
  std::set<std::thread::id> readers() const {
    std::lock_guard lock(mutex_);
    return readers_;
  }

 private:
  DictionaryFeatureProvider arrays_;
  // Mutable so that the const featureValue can lock and record.
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> readers_;
};

class ModelTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GraphBuilder g;
    // Softmax over the four scores, published as "probabilities".
    g.output("probabilities", g.softmax(g.input("scores", DataType::float32, {1, 4})));
    g.save(folder_ / "Scores.mlmodelc");
  }

  // Shared pointers to const, so the test can hand the provider to predictAsync and later drop its
  // own reference.
  static std::shared_ptr<const ThreadNotingProvider> scores(std::vector<float> values) {
    return std::make_shared<const ThreadNotingProvider>(
        std::map<std::string, MultiArray>{{"scores", fromVector<float>(values, {1, 4})}});
  }

  hushscribe::testing::TemporaryFolder folder_;
};

TEST_F(ModelTasksTest, LoadAndPredictRunElsewhereAndAnswerAsTheBlockingForms) {
  auto loading = loadAsync(folder_ / "Scores.mlmodelc", {.threadCount = 1});
  std::shared_ptr<const Model> model = loading.get();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->name(), "Scores.mlmodelc");

  auto input = scores({1, 2, 3, 4});
  // The asynchronous prediction starts first; the blocking one then reads the same provider on the
  // test's thread.
  auto predicting = predictAsync(model, input);
  const auto expected = model->predict(*input);
  // Neither the model nor the input needs to outlive the call on the caller's side.
  const auto noted = input;
  model.reset();
  input.reset();
  const auto outputs = predicting.get();
  EXPECT_EQ(toVector<float>(outputs->featureValue("probabilities")->multiArrayValue()),
            toVector<float>(expected->featureValue("probabilities")->multiArrayValue()));
  const auto readers = noted->readers();
  // The blocking read adds this thread, so a second id shows the asynchronous read ran on a thread
  // of its own.
  EXPECT_EQ(readers.size(), 2u) << "one blocking and one asynchronous prediction";
  EXPECT_TRUE(readers.contains(std::this_thread::get_id()));
}

// The description a call fails with; empty when it does not fail with a RuntimeError of `kind`.
std::string failureOf(const std::function<void()>& call, RuntimeError::Kind kind) {
  // Only RuntimeError is caught: another kind, or no throw at all, gives an empty string, and
  // other exception types propagate.
  try {
    call();
  } catch (const RuntimeError& error) {
    if (error.kind() == kind) return error.what();
  }
  return {};
}

TEST_F(ModelTasksTest, ErrorsReachTheCallerUnchanged) {
  const auto missing = folder_ / "Missing.mlmodelc";
  const auto loadFailed = RuntimeError::Kind::modelLoadFailed;
  const std::string blockingLoadError = failureOf([&] { Model::load(missing); }, loadFailed);
  // Guards the comparisons below, which would pass trivially if both calls returned empty strings.
  ASSERT_FALSE(blockingLoadError.empty());
  // loadAsync itself sits outside failureOf, so the missing folder must be reported only when
  // get() is called.
  auto loading = loadAsync(missing);
  EXPECT_EQ(failureOf([&] { loading.get(); }, loadFailed), blockingLoadError);

  const std::shared_ptr<const Model> model = Model::load(folder_ / "Scores.mlmodelc");
  // The input is named "other" while the model needs "scores", so both forms of prediction fail.
  const auto wrongInput = std::make_shared<const DictionaryFeatureProvider>(
      std::map<std::string, MultiArray>{{"other", fromVector<float>(std::vector<float>{1}, {1})}});
  const auto predictionFailed = RuntimeError::Kind::predictionFailed;
  const std::string blockingPredictError =
      failureOf([&] { model->predict(*wrongInput); }, predictionFailed);
  ASSERT_FALSE(blockingPredictError.empty());
  auto predicting = predictAsync(model, wrongInput);
  EXPECT_EQ(failureOf([&] { predicting.get(); }, predictionFailed), blockingPredictError);
}

}  // namespace
}  // namespace hushscribe::runtime
