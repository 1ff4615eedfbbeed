// Runs the built hushscribe-cli program the way a person or a benchmark script would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temporary_folder.h"
#include "tests/support/tone_model_hub.h"
#include "tools/tone_model_set.h"

namespace hushscribe {
namespace {

struct Run {
  int exitCode;
  std::string output;  // standard output only
};

// `environment` ("NAME=value ...") is set for the program only.
Run run(const std::string& arguments, const std::string& environment = "") {
  const std::string command =
      "env " + environment + " " + HUSHSCRIBE_CLI + " " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  std::array<char, 4096> buffer{};
  while (const auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), read);
  }
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string pangrams(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += tools::kPangram;
  }
  return text;
}

TEST(HushscribeCliTest, WritesTheToneModelsAndTranscribesALongRecordingAsJson) {
  testing::TemporaryFolder folder;
  const auto sample = folder.path() / "sample.wav";
  const auto written = run("write-tone-models " + folder.path().string() + " --sample " +
                           sample.string() + " --seconds 40");
  ASSERT_EQ(written.exitCode, 0) << written.output;

  const auto transcribed =
      run("transcribe " + sample.string() + " --models " + folder.path().string());
  ASSERT_EQ(transcribed.exitCode, 0) << transcribed.output;
  const auto json = nlohmann::json::parse(transcribed.output);
  const auto sentences =
      tools::repeatedPieces(tools::pangramPieces(), 40).size() / tools::pangramPieces().size();
  EXPECT_EQ(json.at("text"), pangrams(sentences));
  EXPECT_EQ(json.at("engine"), "parakeet");
  EXPECT_GT(json.at("duration").get<double>(), 40.0);
  EXPECT_GE(json.at("processingTime").get<double>(), 0.0);
  EXPECT_GT(json.at("confidence").get<double>(), 0.5);
  EXPECT_EQ(json.at("tokenTimings").size(), sentences * tools::pangramPieces().size());
}

TEST(HushscribeCliTest, WithoutAFolderItTranscribesWithTheCachedModelsFetchedOnFirstUse) {
  testing::ToneModelHub hub;
  testing::TemporaryFolder dataHome;
  const auto sample = dataHome.path() / "sample.wav";
  tools::writeWave(sample, tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  const std::string environment =
      "XDG_DATA_HOME=" + dataHome.path().string() + " REGISTRY_URL=" + hub.hub.baseURL();

  for (const bool cached : {false, true}) {
    hub.hub.clearRequests();
    const auto transcribed = run("transcribe " + sample.string(), environment);
    ASSERT_EQ(transcribed.exitCode, 0) << transcribed.output;
    EXPECT_EQ(nlohmann::json::parse(transcribed.output).at("text"), tools::kPangram);
    EXPECT_TRUE(std::filesystem::exists(
        dataHome.path() / "Tidewell/Models/parakeet-tdt-0.6b-v3/parakeet_vocab.json"));
    EXPECT_EQ(hub.hub.requestCount() == 0, cached) << "fetched once, then read from the cache";
  }
}

TEST(HushscribeCliTest, UsageAndMissingModelsAreReported) {
  testing::TemporaryFolder folder;
  EXPECT_EQ(run("").exitCode, 2);
  EXPECT_EQ(run("transcribe").exitCode, 2);
  EXPECT_EQ(run("transcribe a.wav --engine whisper").exitCode, 2);
  EXPECT_EQ(run("transcribe a.wav --models " + folder.path().string()).exitCode, 1);
}

}  // namespace
}  // namespace hushscribe
