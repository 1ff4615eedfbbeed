// Runs the built hushscribe-cli program the way a person or a benchmark script would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "engines/common/files/temporary_files.h"
#include "tests/engines/parakeet/folder_snapshot.h"
#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tone_model_hub.h"
#include "tests/support/whisper_scripted_hub.h"
#include "tests/tools/program_run.h"
#include "tools/tone_model_set.h"

namespace hushscribe {
namespace {

// Runs the built CLI; `environment` is passed unchanged to runProgram, in the tests below as
// space-separated NAME=value settings.
testing::Run run(const std::string& arguments, const std::string& environment = "") {
  return testing::runProgram(HUSHSCRIBE_CLI, arguments, environment);
}

// Every path under `folder`, to see that a refused command line wrote nothing.
std::set<std::filesystem::path> tree(const std::filesystem::path& folder) {
  std::set<std::filesystem::path> paths;
  // Recursive, so subfolders and the files inside them count too; the set makes the comparison
  // ignore order.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    paths.insert(entry.path());
  }
  return paths;
}

// Joins n copies of tools::kPangram with single spaces, as the transcript text joins sentences;
// pangrams(2) is the pangram, a space and the pangram again, with nothing at either end.
std::string pangrams(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += tools::kPangram;
  }
  return text;
}

// Both commands use one folder: write-tone-models writes the models into it along with a sample
// asked to last 40 seconds, and transcribe reads that sample with --models.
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
  // The number of whole pangrams in the sample: the pieces repeated to fill 40 seconds, divided by
  // the pieces in one pangram. Integer division drops any partial pangram.
  const auto sentences =
      tools::repeatedPieces(tools::pangramPieces(), 40).size() / tools::pangramPieces().size();
  EXPECT_EQ(json.at("text"), pangrams(sentences));
  EXPECT_EQ(json.at("engine"), "parakeet");
  // Strictly above 40: the sample runs past the seconds requested.
  EXPECT_GT(json.at("duration").get<double>(), 40.0);
  EXPECT_GE(json.at("processingTime").get<double>(), 0.0);
  EXPECT_GT(json.at("confidence").get<double>(), 0.5);
  // One timing for each piece of each whole pangram.
  EXPECT_EQ(json.at("tokenTimings").size(), sentences * tools::pangramPieces().size());
}

TEST(HushscribeCliTest, WithoutAFolderItTranscribesWithTheCachedModelsFetchedOnFirstUse) {
  testing::ToneModelHub hub;
  testing::TemporaryFolder dataHome;
  const auto sample = dataHome.path() / "sample.wav";
  tools::writeWave(sample, tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  // REGISTRY_URL sends model requests to the loopback hub, and XDG_DATA_HOME keeps the cache
  // inside the test's folder.
  const std::string environment =
      "XDG_DATA_HOME=" + dataHome.path().string() + " REGISTRY_URL=" + hub.hub.baseURL();

  // Order matters: the first pass must fetch the models and fill the cache that the second pass
  // reads.
  for (const bool cached : {false, true}) {
    // Cleared so that the count below covers only this pass.
    hub.hub.clearRequests();
    const auto transcribed = run("transcribe " + sample.string(), environment);
    ASSERT_EQ(transcribed.exitCode, 0) << transcribed.output;
    // A sample made of one pangram's pieces must transcribe to exactly one pangram.
    EXPECT_EQ(nlohmann::json::parse(transcribed.output).at("text"), tools::kPangram);
    EXPECT_TRUE(std::filesystem::exists(
        dataHome.path() / "Tidewell/Models/parakeet-tdt-0.6b-v3/parakeet_vocab.json"));
    // The hub saw no request exactly when this pass is the cached one.
    EXPECT_EQ(hub.hub.requestCount() == 0, cached) << "fetched once, then read from the cache";
  }
}

TEST(HushscribeCliTest, TranscribesWithWhisperFromAModelFolderOrTheHub) {
  testing::WhisperScriptedHub hub;
  testing::TemporaryFolder dataHome;
  // The set decodes one window per second, but none for the last second or less.
  const auto sample = dataHome.path() / "sample.wav";
  tools::writeWave(sample, tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  const auto expectSentences = [](const testing::Run& transcribed, double duration) {
    ASSERT_EQ(transcribed.exitCode, 0) << transcribed.errors;
    const auto json = nlohmann::json::parse(transcribed.output);
    // One window per whole second except the last second or less: 3.2 seconds gives ceil 4 minus
    // 1, so 3 windows, and exactly 3.0 seconds gives 2.
    const int windows = static_cast<int>(std::ceil(duration)) - 1;
    EXPECT_EQ(json.at("text"), testing::WhisperScriptedHub::sentences(windows));
    EXPECT_EQ(json.at("engine"), "whisper");
    EXPECT_EQ(json.at("language"), tools::kWhisperDetectedLanguage);
    EXPECT_NEAR(json.at("duration").get<double>(), duration, 1e-6);
    EXPECT_GE(json.at("processingTime").get<double>(), 0.0);
    EXPECT_GT(json.at("confidence").get<double>(), 0.9);
    const auto& timings = json.at("tokenTimings");
    // Nine timings per window, so index 1 is the second token of the first window and index 9 is
    // the first token of the second window.
    ASSERT_EQ(timings.size(), 9u * static_cast<std::size_t>(windows));
    EXPECT_EQ(timings[1].at("token"), " quick");
    EXPECT_EQ(timings[9].at("startTime"), 1.0) << "the second window's";
  };
  // The sample count divided by the 16000 Hz rate, for the same tone speech that was written to
  // the sample.
  const double duration =
      static_cast<double>(tools::toneSpeech(tools::pangramPieces(), 16000).size()) / 16000;

  // First from the folder the scripted set was written to, without the hub.
  expectSentences(run("transcribe " + sample.string() + " --engine whisper --models " +
                      hub.models.path().string()),
                  duration);

  const std::string environment =
      "XDG_DATA_HOME=" + dataHome.path().string() + " REGISTRY_URL=" + hub.hub.baseURL();
  // Then by model name, fetched from the hub into the data home.
  expectSentences(
      run("transcribe " + sample.string() + " --engine whisper --model tiny", environment),
      duration);
  // Fetching created the engine's folder in the data home.
  EXPECT_TRUE(std::filesystem::exists(dataHome.path() / "Sotterra"));
  // The hub serves only the tiny folder, so asking for small ends with status 1 and a not-found
  // message.
  const auto missing =
      run("transcribe " + sample.string() + " --engine whisper --model small", environment);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.errors.find("Model not found. Please check the model or repo name"),
            std::string::npos)
      << missing.errors;
}

// Any thread count from 1 up is taken, beyond the processors there are too (the runtime starts no
// more than the process may use), and the transcript is the one the default count gives.
TEST(HushscribeCliTest, TranscribesTheSameWithEveryThreadCount) {
  testing::WhisperScriptedHub whisperHub;
  testing::TemporaryFolder folder;
  const auto sample = folder.path() / "sample.wav";
  // Without --sample's companion --seconds, write-tone-models writes the sample at its own length
  // next to the models.
  ASSERT_EQ(
      run("write-tone-models " + folder.path().string() + " --sample " + sample.string()).exitCode,
      0);
  // Parakeet with the tone models just written, and Whisper with the scripted set's folder.
  const std::string engines[] = {"--models " + folder.path().string(),
                                 "--engine whisper --models " + whisperHub.models.path().string()};
  for (const auto& engine : engines) {
    // The run without --threads gives the reference that every thread count must match.
    const auto plain = run("transcribe " + sample.string() + " " + engine);
    ASSERT_EQ(plain.exitCode, 0) << plain.errors;
    const auto expected = nlohmann::json::parse(plain.output);
    // A non-empty reference keeps the comparisons below from passing on two empty transcripts.
    ASSERT_FALSE(expected.at("text").get<std::string>().empty());
    // 1024 is the highest count the program accepts, as the refusal cases below show.
    for (const char* threads : {"1", "2", "1024"}) {
      const auto transcribed =
          run("transcribe " + sample.string() + " " + engine + " --threads " + threads);
      ASSERT_EQ(transcribed.exitCode, 0) << engine << " --threads " << threads << "\n"
                                         << transcribed.errors;
      const auto json = nlohmann::json::parse(transcribed.output);
      EXPECT_EQ(json.at("text"), expected.at("text")) << engine << " --threads " << threads;
      // The timings must match too, not only the text.
      EXPECT_EQ(json.at("tokenTimings"), expected.at("tokenTimings"))
          << engine << " --threads " << threads;
    }
  }
}

// A bare run prints the usage to standard output and exits with 2; --help prints the same text and
// exits with 0.
TEST(HushscribeCliTest, WithoutArgumentsItPrintsItsUsage) {
  const auto bare = run("");
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_NE(bare.output.find("hushscribe-cli transcribe FILE"), std::string::npos);
  EXPECT_EQ(bare.output, run("--help").output);
  EXPECT_EQ(run("--help").exitCode, 0);
}

// One refused command line for the CLI.
struct BadCommandLine {
  const char* name;
  // "{dir}" stands for a folder holding sound.wav, notes.txt, an empty folder/ and a named pipe.
  std::string arguments;
  // 2 for a malformed command line, which also prints the usage; 1 for a problem with a file or
  // folder it names.
  int exitCode;
  // Standard error's first line after "hushscribe-cli: ", with "{dir}" as above. The usage
  // follows it for exit status 2 and nothing does for 1.
  std::string complaint;
};

void PrintTo(const BadCommandLine& c, std::ostream* os) { *os << c.name; }

// Replaces every {dir} in `text` with `folder`: with folder /tmp/x, "{dir}/a {dir}/b" becomes
// "/tmp/x/a /tmp/x/b".
std::string withFolder(std::string text, const std::string& folder) {
  for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
    // 5 is the length of "{dir}".
    text.replace(at, 5, folder);
  }
  return text;
}

class HushscribeCliRefuses : public ::testing::TestWithParam<BadCommandLine> {};

// The program checks its command line and the files it names before it asks the hub for models
// or writes anything, and says in a sentence what is wrong.
TEST_P(HushscribeCliRefuses, WithASentenceBeforeAnyWork) {
  // Builds the four inputs that {dir} stands for, then takes the snapshot of the tree that must be
  // unchanged after the run.
  testing::TemporaryFolder inputs;
  tools::writeWave(inputs / "sound.wav", tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  std::ofstream(inputs / "notes.txt") << "not a sound\n";
  std::filesystem::create_directory(inputs / "folder");
  // A named pipe: opening it for reading waits for a writer, so the program has to refuse it by
  // its type.
  ASSERT_EQ(::mkfifo((inputs / "pipe").c_str(), 0600), 0);
  const auto before = tree(inputs.path());
  // An empty hub that only counts requests, so any model lookup would show.
  testing::HubServer hub;
  testing::TemporaryFolder dataHome;
  const std::string folder = inputs.path().string();

  const auto refused =
      run(withFolder(GetParam().arguments, folder),
          "XDG_DATA_HOME=" + dataHome.path().string() + " REGISTRY_URL=" + hub.baseURL());

  EXPECT_EQ(refused.exitCode, GetParam().exitCode);
  // Refusals with status 2 end with the usage, the same text --help prints; refusals with status 1
  // end after the sentence.
  const std::string usage = GetParam().exitCode == 2 ? run("--help").output : "";
  EXPECT_EQ(refused.errors,
            "hushscribe-cli: " + withFolder(GetParam().complaint, folder) + "\n" + usage);
  // Nothing may go to standard output.
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(hub.requestCount(), 0u) << "no model was looked for";
  EXPECT_EQ(tree(inputs.path()), before) << "nothing was written";
}

// The missingFileAndBad cases show that command-line errors are reported before file errors, with
// status 2 rather than 1. 99999999999 is larger than any 32-bit integer. 3600.5, nan and inf are
// refused by range or finiteness, and the message asks --seconds for a number, not a whole number.
INSTANTIATE_TEST_SUITE_P(
    Cases, HushscribeCliRefuses,
    ::testing::Values(
        BadCommandLine{"noFile", "transcribe", 2, "missing argument"},
        BadCommandLine{"twoFiles", "transcribe {dir}/sound.wav {dir}/sound.wav", 2,
                       "unexpected argument {dir}/sound.wav"},
        BadCommandLine{"otherEngine", "transcribe {dir}/sound.wav --engine espeak", 2,
                       "--engine is parakeet or whisper, not \"espeak\"."},
        BadCommandLine{"modelForParakeet", "transcribe {dir}/sound.wav --model tiny", 2,
                       "--model is for the whisper engine."},
        BadCommandLine{"unknownWhisperModel",
                       "transcribe {dir}/sound.wav --engine whisper --model huge", 2,
                       "--model is tiny, base, small or large-v3, not \"huge\"."},
        BadCommandLine{"whisperModelAndModels",
                       "transcribe {dir}/sound.wav --engine whisper --model tiny --models {dir}", 2,
                       "--model and --models cannot be used together."},
        BadCommandLine{"whisperWorkers", "transcribe {dir}/sound.wav --engine whisper --workers 2",
                       2, "--workers is for the parakeet engine."},
        BadCommandLine{"noWhisperModelsInFolder",
                       "transcribe {dir}/sound.wav --engine whisper --models {dir}/folder", 1,
                       "Model file not found at {dir}/folder/MelSpectrogram.mlmodelc"},
        BadCommandLine{"whisperMissingFile", "transcribe {dir}/missing.wav --engine whisper", 1,
                       "no such file: {dir}/missing.wav"},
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
        BadCommandLine{"threadsWithoutValue", "transcribe {dir}/sound.wav --threads", 2,
                       "--threads needs a value"},
        BadCommandLine{"threadsZero", "transcribe {dir}/sound.wav --threads 0", 2,
                       "--threads needs a whole number from 1 to 1024, not \"0\"."},
        BadCommandLine{"threadsNegative", "transcribe {dir}/sound.wav --threads -2", 2,
                       "--threads needs a whole number from 1 to 1024, not \"-2\"."},
        BadCommandLine{"threadsFraction", "transcribe {dir}/sound.wav --threads 1.5", 2,
                       "--threads needs a whole number from 1 to 1024, not \"1.5\"."},
        BadCommandLine{"threadsNotANumber", "transcribe {dir}/sound.wav --threads two", 2,
                       "--threads needs a whole number from 1 to 1024, not \"two\"."},
        BadCommandLine{"threadsTooMany", "transcribe {dir}/sound.wav --threads 1025", 2,
                       "--threads needs a whole number from 1 to 1024, not \"1025\"."},
        BadCommandLine{"whisperThreadsZero",
                       "transcribe {dir}/sound.wav --engine whisper --threads 0", 2,
                       "--threads needs a whole number from 1 to 1024, not \"0\"."},
        BadCommandLine{"missingFileAndBadThreads",
                       "transcribe {dir}/missing.wav --engine whisper --threads x", 2,
                       "--threads needs a whole number from 1 to 1024, not \"x\"."},
        BadCommandLine{"modelsAndHub", "transcribe {dir}/sound.wav --models {dir} --hub", 2,
                       "--models and --hub cannot be used together."},
        BadCommandLine{"missingFile", "transcribe {dir}/missing.wav", 1,
                       "no such file: {dir}/missing.wav"},
        BadCommandLine{"folderAsFile", "transcribe {dir}/folder", 1,
                       "{dir}/folder is a folder, not a sound file."},
        BadCommandLine{"pipeAsFile", "transcribe {dir}/pipe", 1,
                       "{dir}/pipe is a pipe, device or socket, not a sound file."},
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
        BadCommandLine{"secondsInfinite", "write-tone-models {dir}/out --seconds inf", 2,
                       "--seconds needs a number from 1 to 3600, not \"inf\"."},
        BadCommandLine{"secondsNegative", "write-tone-models {dir}/out --seconds -1", 2,
                       "--seconds needs a number from 1 to 3600, not \"-1\"."},
        BadCommandLine{"secondsHuge", "write-tone-models {dir}/out --seconds 1e9", 2,
                       "--seconds needs a number from 1 to 3600, not \"1e9\"."},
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
  // One kind of damage, applied to a freshly written tone model set, and the text that standard
  // error must contain.
  struct Row {
    const char* damage;
    std::function<void(const std::filesystem::path&)> apply;
    std::string cause;  // part of standard error
  };
  const std::vector<Row> rows = {
      {"truncated model file",
       [](const auto& folder) {
         // Cut to 20 bytes, too short for the header the loader reads.
         std::filesystem::resize_file(folder / "Encoder.mlmodelc/coremldata.bin", 20);
       },
       "Cannot load model \"Encoder.mlmodelc\": the file is too short for its header"},
      {"vocabulary without tokens",
       [](const auto& folder) { std::ofstream(folder / "parakeet_vocab.json") << "{}"; },
       "Vocabulary file has no tokens: "},
      {"models swapped",
       [](const auto& folder) {
         // Puts the decoder's files under the encoder's name, so the model loaded as the encoder
         // asks for an input, c_in, that the engine does not provide.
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
  // Each row gets a fresh model folder, so one row's damage cannot reach the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.damage);
    testing::TemporaryFolder models;
    const auto folder = models.path() / "parakeet-tdt-0.6b-v3";
    tools::writeToneModelSet(folder);
    // A file of the user's own, which must survive the failed load.
    std::ofstream(folder / "my notes.txt") << "mine, not the model's";
    row.apply(folder);
    // Taken after the damage, so only changes made by the program can differ.
    const auto before = parakeet::folderSnapshot(models.path());

    const auto refused =
        run("transcribe " + sample.string() + " --models " + folder.string(),
            "XDG_DATA_HOME=" + dataHome.path().string() + " REGISTRY_URL=" + hub.baseURL());
    // Status 1, since the command line itself is valid.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find(row.cause), std::string::npos) << refused.errors;
    EXPECT_EQ(parakeet::folderSnapshot(models.path()), before) << "nothing written or deleted";
    EXPECT_EQ(hub.requestCount(), 0u);
  }
  // After every row, the data home holds only the sample, so no model was cached.
  EXPECT_EQ(tree(dataHome.path()), std::set<std::filesystem::path>{sample}) << "nothing cached";
}

// Returns `bytes` bytes of `value`, lowest byte first, as WAV headers store numbers:
// littleEndian(0x01020304, 4) gives bytes 04 03 02 01, and littleEndian(1, 2) gives 01 00.
std::string littleEndian(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
  return text;
}

// `seconds` of 16-bit mono silence at `rate` as a WAV file that takes no room on disk: the header
// is written and the samples, all zero, are a hole in the file.
void writeSilentWave(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t seconds) {
  // Two bytes per 16-bit mono sample: 48000 Hz for 3600 seconds gives 345,600,000 bytes, which
  // fits in 32 bits.
  const std::uint32_t dataBytes = rate * seconds * 2;
  // The 44-byte PCM header: the RIFF size of 36 plus the data, then a fmt chunk of size 16, format
  // 1, one channel, the rate, a byte rate of rate * 2, a block align of 2 and 16 bits, then the
  // data size.
  std::ofstream(path, std::ios::binary)
      << "RIFF" << littleEndian(36 + dataBytes, 4) << "WAVEfmt " << littleEndian(16, 4)
      << littleEndian(1, 2) << littleEndian(1, 2) << littleEndian(rate, 4)
      << littleEndian(rate * 2, 4) << littleEndian(2, 2) << littleEndian(16, 2) << "data"
      << littleEndian(dataBytes, 4);
  // Extending the file past its end adds zero bytes that the file system need not store.
  std::filesystem::resize_file(path, 44 + dataBytes);
}

// Only the names directly inside `folder`; subfolders are not searched.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The parameter is the signal to send.
class HushscribeCliInterrupted : public ::testing::TestWithParam<int> {};

// Stopped while it converts or transcribes an hour of audio, it deletes its streaming file and
// exits as an interrupted program does.
TEST_P(HushscribeCliInterrupted, DeletesItsStreamingFileAndExitsWith128PlusTheSignal) {
  testing::TemporaryFolder inputs;
  testing::TemporaryFolder cache;
  // Writes the tone models to the inputs folder so transcribe can load them with --models.
  ASSERT_EQ(run("write-tone-models " + inputs.path().string()).exitCode, 0);
  writeSilentWave(inputs / "hour.wav", 48000, 3600);
  const auto streaming = cache / "hushscribe/tmp";

  // Started in the background, with XDG_CACHE_HOME pointing at the test's folder so that its
  // streaming files land in `streaming`.
  testing::StartedProgram cli(
      HUSHSCRIBE_CLI, {"transcribe", (inputs / "hour.wav").string(), "--models", inputs.path()},
      {{"XDG_CACHE_HOME", cache.path().string()}});
  // Conversion has begun once the streaming folder holds a file.
  const auto converting = [&] {
    return std::filesystem::exists(streaming) && !namesIn(streaming).empty();
  };
  while (!converting() && cli.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // If the program ended before a streaming file appeared, there would be nothing to interrupt.
  ASSERT_TRUE(cli.running()) << "ended before it began to convert";
  ASSERT_EQ(::kill(cli.pid(), GetParam()), 0);

  // On Linux, SIGINT is 2, so the expected status is 130; SIGTERM is 15, so it is 143.
  EXPECT_EQ(cli.exitStatus(), 128 + GetParam());
  // The folder stays, but its streaming file is gone.
  EXPECT_EQ(namesIn(streaming), std::set<std::string>{});
}

// sigabbrev_np names each case by the signal's abbreviation, such as INT or TERM.
INSTANTIATE_TEST_SUITE_P(Signals, HushscribeCliInterrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Files of its naming that no process holds locked are what interrupted runs left behind; it
// deletes them at start, also when its own recording is short enough to need none.
TEST(HushscribeCliTest, AtStartItDeletesStaleStreamingFilesButNoLiveOneNorOtherFiles) {
  testing::TemporaryFolder inputs;
  testing::TemporaryFolder cache;
  ASSERT_EQ(run("write-tone-models " + inputs.path().string()).exitCode, 0);
  tools::writeWave(inputs / "sample.wav", tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  const auto streaming = cache / "hushscribe/tmp";
  // Created before the run and given owner-only rights, 0700.
  std::filesystem::create_directories(streaming);
  std::filesystem::permissions(streaming, std::filesystem::perms::owner_all);
  // Two names that follow the streaming files' pattern; only `live` is locked below.
  const std::string stale = "tidewell-streaming-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.raw";
  const std::string live = "tidewell-streaming-5D0C2B7A-3E4F-4A1B-9C8D-7E6F5A4B3C2D.raw";
  for (const auto& name : {stale, live, std::string("notes.txt")}) {
    std::ofstream(streaming / name) << "samples";
  }
  // The descriptor stays open, and so the lock stays held, until the test ends.
  const files::UniqueFd held(::open((streaming / live).c_str(), O_RDONLY | O_CLOEXEC));
  // An exclusive flock on `live` marks it as in use.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0) << "as the converting process holds it";

  const auto transcribed =
      run("transcribe " + (inputs / "sample.wav").string() + " --models " + inputs.path().string(),
          "XDG_CACHE_HOME=" + cache.path().string());

  EXPECT_EQ(transcribed.exitCode, 0) << transcribed.errors;
  // The unlocked stale file is deleted; the locked file and the file outside the naming pattern
  // remain.
  EXPECT_EQ(namesIn(streaming), (std::set<std::string>{live, "notes.txt"}));
}

}  // namespace
}  // namespace hushscribe
