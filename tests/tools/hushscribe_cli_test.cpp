// Runs the built hushscribe-cli program the way a person or a benchmark script would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tests/engines/parakeet/folder_snapshot.h"
#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tone_model_hub.h"
#include "tools/tone_model_set.h"

namespace hushscribe {
namespace {

struct Run {
  int exitCode;
  std::string output;
  std::string errors;  // standard error
};

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `environment` ("NAME=value ...") is set for the program only.
Run run(const std::string& arguments, const std::string& environment = "") {
  const testing::TemporaryFolder errorFolder;
  const auto errorFile = errorFolder / "stderr";
  const std::string command =
      "env " + environment + " " + HUSHSCRIBE_CLI + " " + arguments + " 2>" + errorFile.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "", ""};
  std::string output;
  std::array<char, 4096> buffer{};
  while (const auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), read);
  }
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, contents(errorFile)};
}

// Every path under `folder`, to see that a refused command line wrote nothing.
std::set<std::filesystem::path> tree(const std::filesystem::path& folder) {
  std::set<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    paths.insert(entry.path());
  }
  return paths;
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

TEST(HushscribeCliTest, WithoutArgumentsItPrintsItsUsage) {
  const auto bare = run("");
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_NE(bare.output.find("hushscribe-cli transcribe FILE"), std::string::npos);
  EXPECT_EQ(bare.output, run("--help").output);
  EXPECT_EQ(run("--help").exitCode, 0);
}

struct BadCommandLine {
  const char* name;
  // "{dir}" stands for a folder holding sound.wav, notes.txt and an empty folder/.
  std::string arguments;
  int exitCode;
  // Standard error's first line after "hushscribe-cli: ", with "{dir}" as above. The usage
  // follows it for exit status 2 and nothing does for 1.
  std::string complaint;
};

void PrintTo(const BadCommandLine& c, std::ostream* os) { *os << c.name; }

std::string withFolder(std::string text, const std::string& folder) {
  for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
    text.replace(at, 5, folder);
  }
  return text;
}

class HushscribeCliRefuses : public ::testing::TestWithParam<BadCommandLine> {};

// The program checks its command line and the files it names before it asks the hub for models
// or writes anything, and says in a sentence what is wrong.
TEST_P(HushscribeCliRefuses, WithASentenceBeforeAnyWork) {
  testing::TemporaryFolder inputs;
  tools::writeWave(inputs / "sound.wav", tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  std::ofstream(inputs / "notes.txt") << "not a sound\n";
  std::filesystem::create_directory(inputs / "folder");
  const auto before = tree(inputs.path());
  testing::HubServer hub;
  testing::TemporaryFolder dataHome;
  const std::string folder = inputs.path().string();

  const auto refused =
      run(withFolder(GetParam().arguments, folder),
          "XDG_DATA_HOME=" + dataHome.path().string() + " REGISTRY_URL=" + hub.baseURL());

  EXPECT_EQ(refused.exitCode, GetParam().exitCode);
  const std::string usage = GetParam().exitCode == 2 ? run("--help").output : "";
  EXPECT_EQ(refused.errors,
            "hushscribe-cli: " + withFolder(GetParam().complaint, folder) + "\n" + usage);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(hub.requestCount(), 0u) << "no model was looked for";
  EXPECT_EQ(tree(inputs.path()), before) << "nothing was written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HushscribeCliRefuses,
    ::testing::Values(
        BadCommandLine{"noFile", "transcribe", 2, "missing argument"},
        BadCommandLine{"twoFiles", "transcribe {dir}/sound.wav {dir}/sound.wav", 2,
                       "unexpected argument {dir}/sound.wav"},
        BadCommandLine{"otherEngine", "transcribe {dir}/sound.wav --engine whisper", 2,
                       "only the parakeet engine is available"},
        BadCommandLine{"unknownOption", "transcribe {dir}/sound.wav --worker 2", 2,
                       "unknown option --worker"},
        BadCommandLine{"workersWithoutValue", "transcribe {dir}/sound.wav --workers", 2,
                       "--workers needs a value"},
        BadCommandLine{"workersNotANumber", "transcribe {dir}/sound.wav --workers abc", 2,
                       "--workers needs a whole number from 1 to 64, not \"abc\"."},
        BadCommandLine{"workersFraction", "transcribe {dir}/sound.wav --workers 2.5", 2,
                       "--workers needs a whole number from 1 to 64, not \"2.5\"."},
        BadCommandLine{"workersZero", "transcribe {dir}/sound.wav --workers 0", 2,
                       "--workers needs a whole number from 1 to 64, not \"0\"."},
        BadCommandLine{"workersTooMany", "transcribe {dir}/sound.wav --workers 65", 2,
                       "--workers needs a whole number from 1 to 64, not \"65\"."},
        BadCommandLine{"workersOverflow", "transcribe {dir}/sound.wav --workers 99999999999", 2,
                       "--workers needs a whole number from 1 to 64, not \"99999999999\"."},
        BadCommandLine{"modelsAndHub", "transcribe {dir}/sound.wav --models {dir} --hub", 2,
                       "--models and --hub cannot be used together."},
        BadCommandLine{"missingFile", "transcribe {dir}/missing.wav", 1,
                       "no such file: {dir}/missing.wav"},
        BadCommandLine{"folderAsFile", "transcribe {dir}/folder", 1,
                       "{dir}/folder is a folder, not a sound file."},
        BadCommandLine{"notASoundFile", "transcribe {dir}/notes.txt", 1,
                       "Could not open audio file {dir}/notes.txt: Format not recognised."},
        BadCommandLine{"missingModelsFolder", "transcribe {dir}/sound.wav --models {dir}/missing",
                       1, "no such folder: {dir}/missing"},
        BadCommandLine{"fileAsModelsFolder", "transcribe {dir}/sound.wav --models {dir}/notes.txt",
                       1, "{dir}/notes.txt is a file, not a folder."},
        BadCommandLine{"noModelsInFolder", "transcribe {dir}/sound.wav --models {dir}/folder", 1,
                       "No Parakeet models in {dir}/folder/parakeet-tdt-0.6b-v3"},
        BadCommandLine{"missingFileAndBadWorkers", "transcribe {dir}/missing.wav --workers x", 2,
                       "--workers needs a whole number from 1 to 64, not \"x\"."},
        BadCommandLine{"noFolder", "write-tone-models", 2, "missing argument"},
        BadCommandLine{"secondsNotANumber", "write-tone-models {dir}/out --seconds abc", 2,
                       "--seconds needs a number from 1 to 3600, not \"abc\"."},
        BadCommandLine{"secondsZero", "write-tone-models {dir}/out --seconds 0", 2,
                       "--seconds needs a number from 1 to 3600, not \"0\"."},
        BadCommandLine{"secondsTooMany", "write-tone-models {dir}/out --seconds 3600.5", 2,
                       "--seconds needs a number from 1 to 3600, not \"3600.5\"."},
        BadCommandLine{"secondsNotFinite", "write-tone-models {dir}/out --seconds nan", 2,
                       "--seconds needs a number from 1 to 3600, not \"nan\"."},
        BadCommandLine{"fileAsOutputFolder", "write-tone-models {dir}/notes.txt", 1,
                       "{dir}/notes.txt is a file, not a folder."},
        BadCommandLine{"folderAsSample", "write-tone-models {dir}/out --sample {dir}/folder", 1,
                       "{dir}/folder is a folder, not a sound file."},
        BadCommandLine{"sampleInMissingFolder",
                       "write-tone-models {dir}/out --sample {dir}/missing/sample.wav", 1,
                       "no such folder: {dir}/missing"},
        BadCommandLine{"unknownCommand", "listen {dir}/sound.wav", 2, "unknown command listen"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder named with --models is the user's own: when it fails to load, the program says why in
// the runtime's or the loader's words, and leaves the folder and every file in it as they were,
// without asking the hub for anything.
TEST(HushscribeCliUserModelFolderTest, ThatFailsToLoadIsReportedWithItsCauseAndLeftAlone) {
  struct Row {
    const char* damage;
    std::function<void(const std::filesystem::path&)> apply;
    std::string cause;  // part of standard error
  };
  const std::vector<Row> rows = {
      {"truncated model file",
       [](const auto& folder) {
         std::filesystem::resize_file(folder / "Encoder.mlmodelc/coremldata.bin", 20);
       },
       "Cannot load model \"Encoder.mlmodelc\": the file is too short for its header"},
      {"vocabulary without tokens",
       [](const auto& folder) { std::ofstream(folder / "parakeet_vocab.json") << "{}"; },
       "Vocabulary file has no tokens: "},
      {"models swapped",
       [](const auto& folder) {
         std::filesystem::remove_all(folder / "Encoder.mlmodelc");
         std::filesystem::copy(folder / "Decoder.mlmodelc", folder / "Encoder.mlmodelc");
       },
       "Failed to load ASR models: Encoder.mlmodelc input \"c_in\" is not one the engine "
       "provides"},
  };
  testing::HubServer hub;
  testing::TemporaryFolder dataHome;
  const auto sample = dataHome.path() / "sample.wav";
  tools::writeWave(sample, tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.damage);
    testing::TemporaryFolder models;
    const auto folder = models.path() / "parakeet-tdt-0.6b-v3";
    tools::writeToneModelSet(folder);
    std::ofstream(folder / "my notes.txt") << "mine, not the model's";
    row.apply(folder);
    const auto before = parakeet::folderSnapshot(models.path());

    const auto refused =
        run("transcribe " + sample.string() + " --models " + folder.string(),
            "XDG_DATA_HOME=" + dataHome.path().string() + " REGISTRY_URL=" + hub.baseURL());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find(row.cause), std::string::npos) << refused.errors;
    EXPECT_EQ(parakeet::folderSnapshot(models.path()), before) << "nothing written or deleted";
    EXPECT_EQ(hub.requestCount(), 0u);
  }
  EXPECT_EQ(tree(dataHome.path()), std::set<std::filesystem::path>{sample}) << "nothing cached";
}

}  // namespace
}  // namespace hushscribe
