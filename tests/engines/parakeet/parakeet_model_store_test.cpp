/*
 * Checks that ParakeetModelStore downloads the repository from the fixture hub on the first take,
 * proves the download by loading each model once, and hands every caller a fresh model set it does
 * not keep itself. The fixture's `calls` records each model load with its configuration, and `hub`
 * counts requests. Tests clear both between steps so that each count covers one step only. update
 * is checked to rebuild the folder and reload, and the configuration is checked to reach every
 * load with the store's fixed adjustments.
 */
#include "engines/parakeet/parakeet_model_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/engines/parakeet/parakeet_hub_fixture.h"

namespace hushscribe::parakeet {
namespace {

class ParakeetModelStoreTest : public ParakeetHubTest {
 protected:
  // Default configuration for tests where the choice does not matter; every store is built over
  // the fixture's directory and sources().
  ParakeetModelStore store(const ModelConfiguration& configuration = {
                               .computeUnits = ComputeUnits::cpuAndNeuralEngine,
                               .allowLowPrecisionAccumulationOnGPU = true}) {
    return ParakeetModelStore(
        {.repositoryFolder = directory, .configuration = configuration, .sources = sources()});
  }

  // Reduces recorded loads to model names, so that tests can compare the order and count of loads
  // without their configurations.
  static std::vector<std::string> modelsIn(const std::vector<LoadCall>& loads) {
    std::vector<std::string> names;
    for (const auto& load : loads) names.push_back(load.model);
    return names;
  }

  // Compared as a whole vector, so both the order of loads and one load per model are part of each
  // check.
  const std::vector<std::string> kEachModelOnce = {"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                                   "Decoder.mlmodelc", "JointDecision.mlmodelc"};
};

TEST_F(ParakeetModelStoreTest, FirstTakeFetchesAndHandsOutTheSetItLoadedToProveTheDownload) {
  auto models = store();
  const auto taken = models.takeModels();

  EXPECT_EQ(filesBelow(directory), expectedRepositoryFiles());
  EXPECT_EQ(modelsIn(calls), kEachModelOnce);
  EXPECT_EQ(taken.vocabulary, (Vocabulary{{0, "<unk>"}, {1, "▁a"}, {2, "b"}}));
  ASSERT_NE(taken.decoder, nullptr);
  EXPECT_EQ(taken.decoder->modelDescription().outputNames,
            (std::vector<std::string>{"decoder", "h_out", "c_out"}));
  // A use count of 1 means `taken` is the only owner of the encoder, so the store holds no
  // reference to it.
  EXPECT_EQ(taken.encoder.use_count(), 1) << "the store keeps nothing it handed out";

  // A second owner gets its own set from the now complete cache.
  hub.clearRequests();
  calls.clear();
  const auto second = models.takeModels();
  EXPECT_EQ(modelsIn(calls), kEachModelOnce);
  // With no hub requests, the second take was served from the cache alone.
  EXPECT_EQ(hub.requestCount(), 0u);
  // Different pointers show a new load, not a shared instance.
  EXPECT_NE(second.encoder, taken.encoder);
}

TEST_F(ParakeetModelStoreTest, UpdateReplacesTheFolderProvesItAndKeepsNoModelLoaded) {
  auto models = store();
  models.takeModels();
  // A changed weight file and a file the listing lacks: update must bring back exactly the listed
  // file set.
  std::ofstream(directory / "Decoder.mlmodelc/weights/weight.bin") << "stale";
  std::ofstream(directory / "stray.bin") << "left over";
  hub.clearRequests();
  calls.clear();

  models.update();
  EXPECT_EQ(filesBelow(directory), expectedRepositoryFiles());
  // Every listed file is fetched again except notes.txt, so update downloads afresh rather than
  // reusing the damaged cache.
  EXPECT_EQ(fileRequests(), expectedRepositoryFiles().size() - 1) << "notes.txt is empty";
  EXPECT_EQ(modelsIn(calls), kEachModelOnce);

  calls.clear();
  hub.clearRequests();
  const auto taken = models.takeModels();
  // The models update loaded were not kept, so this take loads all four again, from the cache
  // without hub requests.
  EXPECT_EQ(modelsIn(calls), kEachModelOnce) << "the next use loads the new files";
  EXPECT_EQ(hub.requestCount(), 0u);
  ASSERT_NE(taken.joint, nullptr);
  EXPECT_EQ(taken.vocabulary.size(), 3u);
}

TEST_F(ParakeetModelStoreTest, TheConfigurationReachesEveryLoadWhole) {
  const ModelConfiguration configuration{.computeUnits = ComputeUnits::cpuAndGPU,
                                         .allowLowPrecisionAccumulationOnGPU = false,
                                         .threadCount = 3,
                                         .useLengthVariants = false};
  auto models = store(configuration);
  const auto taken = models.takeModels();
  models.takeModels();

  auto expected = configuration;
  // The store forces this flag on for every load, whatever the caller asked for.
  expected.allowLowPrecisionAccumulationOnGPU = true;  // always, for every model
  auto onCpu = expected;
  onCpu.computeUnits = ComputeUnits::cpuOnly;  // the preprocessor's rule
  const std::vector<LoadCall> each = {{"Preprocessor.mlmodelc", onCpu},
                                      {"Encoder.mlmodelc", expected},
                                      {"Decoder.mlmodelc", expected},
                                      {"JointDecision.mlmodelc", expected}};
  std::vector<LoadCall> twice = each;
  twice.insert(twice.end(), each.begin(), each.end());
  // Two takes give eight loads in model order: the first take's proving load, then the second
  // take's cache load, both with the same adjusted configuration.
  EXPECT_EQ(calls, twice) << "the proving load and the load from the cache alike";
  // The handed-out set reports the caller's configuration unchanged, not the adjusted one that was
  // used for loading.
  EXPECT_EQ(taken.configuration, configuration);
  EXPECT_EQ(taken.encoder->configuration().threadCount, 3);
}

}  // namespace
}  // namespace hushscribe::parakeet
