// Alone in its own test program: the host line is written once per process, on the first load,
// so no other test may load a model before this one.
#include <gtest/gtest.h>

#include "engines/parakeet/asr_models.h"
#include "tests/support/log_capture.h"
#include "tests/support/temporary_folder.h"
#include "tools/tone_model_set.h"

namespace hushscribe::parakeet {
namespace {

TEST(HostEnvironmentLogTest, IsWrittenOnceOnTheFirstLoadOfTheProcess) {
  testing::TemporaryFolder folder;
  const auto directory = folder.path() / "parakeet-tdt-0.6b-v3";
  tools::writeToneModelSet(directory);
  testing::LogCapture log({"DownloadUtils"});

  AsrModels::load(directory, std::nullopt, AsrModelVersion::v3);
  const auto firstLoad = log.lines();
  ASSERT_FALSE(firstLoad.empty());
  EXPECT_EQ(firstLoad.front().rfind("Host environment: ", 0), 0u) << firstLoad.front();
  EXPECT_EQ(log.count("Host environment: "), 1u);

  AsrModels::load(directory, std::nullopt, AsrModelVersion::v3);
  EXPECT_EQ(log.count("Host environment: "), 1u);
  EXPECT_EQ(log.count("Compiled model Encoder.mlmodelc"), 2u) << "both loads were logged";
}

}  // namespace
}  // namespace hushscribe::parakeet
