/*
 * Tests AsrManager end to end on the shared tone models, fed audio that toneSpeech makes from
 * known word pieces, so the expected text, timings and confidence are known in advance. The
 * fixture points the runtime and cache folders at private temporary folders before the manager
 * exists, so each test can list the streaming files it leaves. The tests cover the length limits
 * and the single-window and chunked roads for samples, files and PCM buffers. They also cover the
 * worker pool's order, progress streams, cancellation, failing chunks, workers that cannot start,
 * and loading and unloading models.
 */
#include "engines/parakeet/asr_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "engines/common/files/temporary_files.h"
#include "engines/parakeet/asr_error.h"
#include "engines/runtime/graph_builder.h"
#include "tests/engines/parakeet/tone_model_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_environment.h"

namespace hushscribe::parakeet {
namespace {

using tools::kPangram;
using tools::pangramPieces;
using tools::repeatedPieces;
using tools::toneSpeech;

// n copies of the pangram, as text.
std::string pangrams(std::size_t n) {
  std::string text;
  // Joins pangrams with single spaces, the way the chunked results are expected to read.
  for (std::size_t i = 0; i < n; ++i) text += (i == 0 ? "" : " ") + std::string(kPangram);
  return text;
}

std::size_t countOf(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  // Searches again from one past each hit, so overlapping matches are counted too.
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

class AsrManagerTest : public ::testing::Test {
 protected:
  // A fresh manager for each test, with the default config and the models shared by all tests.
  AsrManagerTest() : manager(ASRConfig{}, ToneModels::shared().models()) {}

  ASRResult transcribe(const std::vector<float>& samples) {
    // A fresh two-layer state for each call, matching the decoder layer count the tone models
    // report, so no call sees the last token of another.
    TdtDecoderState state(2);
    return manager.transcribe(std::span<const float>(samples), state);
  }

  // The streaming files in a folder (by default the one for large temporary files).
  static std::vector<std::string> streamingFiles(
      const std::filesystem::path& folder = files::userLargeTemporaryDirectory()) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      // Only files with the streaming prefix count; other temporary files in the folder are
      // ignored.
      if (name.starts_with("tidewell-streaming-")) names.push_back(name);
    }
    return names;
  }

  // A 40 s recording of pangrams at 16 kHz: the disk-backed road, in two chunks.
  std::filesystem::path longRecording() const {
    const auto wave = scratch / "long.wav";
    tools::writeWave(wave, toneSpeech(repeatedPieces(pangramPieces(), 40), 16000), 16000);
    return wave;
  }

  // Streaming files go to cache and runtime folders of this test's own, so that tests running at
  // the same time cannot make each other's leftovers appear.
  testing::TemporaryFolder privateRuntime;
  testing::TemporaryFolder privateCache;
  // Declared before manager: members are built in order, so the variables are set before the
  // manager is created and are restored only after it is destroyed.
  testing::ScopedEnvironment folders{{"XDG_RUNTIME_DIR", privateRuntime.path().c_str()},
                                     {"XDG_CACHE_HOME", privateCache.path().c_str()}};
  AsrManager manager;
  testing::TemporaryFolder scratch;
};

TEST_F(AsrManagerTest, SentenceInOneWindowWithTextConfidenceAndTimings) {
  const auto result = transcribe(toneSpeech(pangramPieces(), 16000));
  EXPECT_EQ(result.text, kPangram);
  EXPECT_NEAR(result.confidence, 0.86, 0.05);
  // The duration is the sample count over 16 kHz, without padding.
  EXPECT_DOUBLE_EQ(result.duration, toneSpeech(pangramPieces(), 16000).size() / 16000.0);
  ASSERT_TRUE(result.tokenTimings.has_value());
  // One timing for each word piece the audio was made from.
  ASSERT_EQ(result.tokenTimings->size(), pangramPieces().size());
  EXPECT_EQ(result.tokenTimings->at(5).token, "s");
  // The first tone starts at 0.2 s: frame 2 or 3, depending on how much of frame 2 it fills.
  EXPECT_NEAR(result.tokenTimings->front().startTime, 0.2, 0.08);
}

TEST_F(AsrManagerTest, LengthBoundariesAndPadding) {
  try {
    // 4799 samples are one short of 300 ms at 16 kHz (4800); 4800 itself is accepted below.
    transcribe(std::vector<float>(4799, 0.0f));
    FAIL() << "4799 samples were accepted";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.errorCase(), ASRError::Case::invalidAudioData);
    EXPECT_STREQ(e.what(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
  }
  const auto silence = transcribe(std::vector<float>(4800, 0.0f));
  EXPECT_EQ(silence.text, "");
  // Silence gives empty text with a confidence of 0.1.
  EXPECT_FLOAT_EQ(silence.confidence, 0.1f);

  // A tone starting in the fourth frame of 5000 samples is heard: the window is padded to 5120
  // samples, four whole frames.
  std::vector<float> shortTone(5000, 0.0f);
  const auto tone = toneSpeech({"\u2581the"}, 16000);
  // Takes the tone from its sample 3200 (0.2 s, where the first tone starts) and puts it at sample
  // 3840, the start of the fourth 1280-sample frame, filling the 1160 samples up to 5000.
  std::copy_n(tone.begin() + 3200, 5000 - 3840, shortTone.begin() + 3840);
  const auto heard = transcribe(shortTone);
  EXPECT_EQ(heard.text, "the");
  // The duration counts the 5000 real samples (0.3125 s), not the padding up to 5120.
  EXPECT_DOUBLE_EQ(heard.duration, 5000 / 16000.0);

  // 240 000 samples fill one window; one more takes the chunked road.
  testing::LogCapture log({"ChunkProcessor"});
  // 240000 samples are 15 s at 16 kHz; the worker-pool log line shows which road was taken.
  transcribe(std::vector<float>(240000, 0.0f));
  EXPECT_EQ(log.count("ChunkProcessor using worker pool of size 4"), 0u);
  transcribe(std::vector<float>(240001, 0.0f));
  EXPECT_EQ(log.count("ChunkProcessor using worker pool of size 4"), 1u);
}

TEST_F(AsrManagerTest, LongRecordingsAreChunkedWithoutLosingOrDoublingWords) {
  // 20 s in memory: two chunks.
  const auto twentySeconds = repeatedPieces(pangramPieces(), 20);
  // Opened before the call so it records the whole transcription, then drained afterwards; next()
  // returns nothing once the transcription is done.
  auto stream = manager.transcriptionProgressStream();
  auto result = transcribe(toneSpeech(twentySeconds, 16000));
  EXPECT_EQ(result.text, pangrams(twentySeconds.size() / pangramPieces().size()));
  std::vector<double> progress;
  while (const auto value = stream->next()) progress.push_back(*value);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  // is_sorted accepts repeated values, so progress need only never go back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // 40 s from a 44.1 kHz stereo file: converted to a temporary file and chunked from there,
  // leaving the caller's decoder state alone and no temporary file behind.
  const auto fortySeconds = repeatedPieces(pangramPieces(), 40);
  const auto wave = scratch.path() / "forty.wav";
  // Two channels at 44.1 kHz, so the file must be mixed and resampled before decoding.
  tools::writeWave(wave, toneSpeech(fortySeconds, 44100), 44100, 2);
  TdtDecoderState state(2);
  result = manager.transcribe(wave, state);
  EXPECT_EQ(result.text, pangrams(fortySeconds.size() / pangramPieces().size()));
  // Each pangram must give exactly one "dog", so a word dropped or repeated where chunks meet
  // fails here too.
  EXPECT_EQ(countOf(result.text, "dog"), fortySeconds.size() / pangramPieces().size());
  // Compared with the 16 kHz length because the file is resampled; 0.01 s allows for rounding.
  EXPECT_NEAR(result.duration, toneSpeech(fortySeconds, 16000).size() / 16000.0, 0.01);
  // The chunked file road decodes with states of its own, so the caller's state still has no last
  // token.
  EXPECT_FALSE(state.lastToken.has_value());
  EXPECT_TRUE(streamingFiles().empty());
  const auto& timings = *result.tokenTimings;
  for (std::size_t i = 1; i < timings.size(); ++i) {
    // Start times must rise strictly, across chunk boundaries as well.
    EXPECT_LT(timings[i - 1].startTime, timings[i].startTime) << i;
  }
}

TEST_F(AsrManagerTest, PcmBuffersAreConvertedFirst) {
  const auto samples = toneSpeech(pangramPieces(), 22050);
  auto buffer =
      audio_io::PcmBuffer::make(audio_io::AudioFormat::standard(22050, 2), samples.size());
  ASSERT_TRUE(buffer.has_value());
  // setFrameLength marks the frames as filled; the same samples go into both channels.
  buffer->setFrameLength(samples.size());
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    std::copy(samples.begin(), samples.end(), buffer->channelData(channel));
  }
  TdtDecoderState state(2);
  EXPECT_EQ(manager.transcribe(*buffer, state).text, kPangram);
}

TEST_F(AsrManagerTest, FileRoadBelowTheStreamingThresholdUsesTheCallersState) {
  const auto wave = scratch.path() / "short.wav";
  tools::writeWave(wave, toneSpeech(pangramPieces(), 16000), 16000);
  TdtDecoderState state(2);
  const auto result = manager.transcribe(wave, state);
  EXPECT_EQ(result.text, kPangram);
  // Unlike the chunked road, this one leaves the caller's state holding the id of the last tone
  // piece.
  EXPECT_EQ(state.lastToken, tools::tonePieces().back().tokenId);
}

TEST_F(AsrManagerTest, ChunkedResultsDoNotDependOnTheWorkerCountAndStopWhenCancelled) {
  const auto samples = toneSpeech(repeatedPieces(pangramPieces(), 50), 16000);
  const auto parallel = transcribe(samples);
  // A concurrency of 0 decodes the chunks one after another; the text and timings must still match
  // the parallel run exactly.
  AsrManager single(ASRConfig{.parallelChunkConcurrency = 0}, ToneModels::shared().models());
  TdtDecoderState state(2);
  const auto serial = single.transcribe(std::span<const float>(samples), state);
  EXPECT_EQ(serial.text, parallel.text);
  EXPECT_EQ(serial.tokenTimings, parallel.tokenTimings);

  std::stop_source stop;
  // Stop is requested before the call starts, so cancellation does not depend on timing; the state
  // from the serial call is reused.
  stop.request_stop();
  auto stream = manager.transcriptionProgressStream();
  EXPECT_THROW(manager.transcribe(std::span<const float>(samples), state, stop.get_token()),
               CancellationError);
  EXPECT_THROW(
      {
        while (stream->next()) {
        }
      },
      CancellationError)
      << "the progress stream fails with the same error";
}

TEST_F(AsrManagerTest, AFifthChunkWaitsForTheFirstWorkerToFinish) {
  testing::LogCapture log({"ChunkProcessor"});
  // 70 repetitions give at least five chunks, which the ASSERT below requires.
  const auto pieces = repeatedPieces(pangramPieces(), 70);
  EXPECT_EQ(transcribe(toneSpeech(pieces, 16000)).text,
            pangrams(pieces.size() / pangramPieces().size()));
  std::vector<int> startedOn;
  int firstFinishedWorker = -1;
  std::size_t firstFinishedLine = 0, fifthStartLine = 0;
  const auto lines = log.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int chunk = 0, worker = 0;
    // Start lines record their worker in start order; only the first finish line is kept.
    if (std::sscanf(lines[i].c_str(), "Chunk %d runs on worker %d", &chunk, &worker) == 2) {
      startedOn.push_back(worker);
      if (chunk == 4) fifthStartLine = i;
    } else if (firstFinishedWorker < 0 &&
               std::sscanf(lines[i].c_str(), "Chunk %d finished on worker %d", &chunk, &worker) ==
                   2) {
      firstFinishedWorker = worker;
      firstFinishedLine = i;
    }
  }
  ASSERT_GE(startedOn.size(), 5u);
  // With a pool of four, the first four chunks start on workers 0 to 3 in that order.
  EXPECT_EQ(std::vector<int>(startedOn.begin(), startedOn.begin() + 4),
            (std::vector<int>{0, 1, 2, 3}));
  EXPECT_LT(firstFinishedLine, fifthStartLine);
  // The fifth chunk starts only after a chunk has finished, and on the worker that finished first.
  EXPECT_EQ(startedOn[4], firstFinishedWorker);
}

TEST_F(AsrManagerTest, AFailingChunkFailsTheWholeFileAndRemovesItsTemporaryFile) {
  // A joint that answers a duration index past the bins wherever a dog is heard.
  testing::TemporaryFolder broken;
  const auto folder = broken.path() / "parakeet-tdt-0.6b-v3";
  // A private copy of the models, so replacing the joint leaves the shared models untouched.
  std::filesystem::copy(ToneModels::shared().directory(), folder,
                        std::filesystem::copy_options::recursive);
  auto decisions = tools::toneJointDecisions();
  for (auto& decision : decisions) {
    // Gives duration index 9 for the last tone piece's token; the message below shows that 9 lies
    // past the duration bins.
    if (decision.token == tools::tonePieces().back().tokenId) decision.durationIndex = 9;
  }
  std::filesystem::remove_all(folder / "JointDecision.mlmodelc");
  tools::writeScriptedJoint(folder / "JointDecision.mlmodelc", 1024,
                            static_cast<int>(tools::tonePieces().size()) + 1, decisions);
  AsrManager failing(ASRConfig{}, AsrModels::load(folder, std::nullopt, AsrModelVersion::v3));

  // Opened before the call so the failure also reaches the stream.
  auto stream = failing.transcriptionProgressStream();
  TdtDecoderState state(2);
  try {
    failing.transcribe(longRecording(), state);
    FAIL() << "the broken joint went unnoticed";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(), "ASR processing failed: Duration bin index out of range: 9");
  }
  // The converted temporary file is removed even though a chunk failed.
  EXPECT_TRUE(streamingFiles().empty());
  EXPECT_THROW(
      {
        while (stream->next()) {
        }
      },
      ASRError);
}

TEST_F(AsrManagerTest, StreamingFilesLiveInTheCacheFolderOnDiskWhileTheChunksRun) {
  std::vector<std::string> inCache, inRuntime;
  // Called once for each worker; the first call happens while the converted recording is on disk,
  // so both folders are listed then.
  manager.setWorkerThreadStarter([&](std::function<void()> work) {
    if (inCache.empty()) {
      inCache = streamingFiles();
      inRuntime = streamingFiles(privateRuntime.path());
    }
    // Hands the work to the default starter, so the chunks still run.
    return startWorkerThread(std::move(work));
  });
  TdtDecoderState state(2);
  EXPECT_EQ(manager.transcribe(longRecording(), state).text,
            pangrams(repeatedPieces(pangramPieces(), 40).size() / pangramPieces().size()));
  // The large temporary folder lies under XDG_CACHE_HOME, which the fixture points at
  // privateCache.
  EXPECT_EQ(files::userLargeTemporaryDirectory(), privateCache / "hushscribe" / "tmp");
  ASSERT_EQ(inCache.size(), 1u) << "the converted recording, while its chunks are decoded";
  EXPECT_TRUE(inCache.front().ends_with(".raw"));
  // Nothing is written to the runtime folder.
  EXPECT_TRUE(inRuntime.empty());
  EXPECT_TRUE(streamingFiles().empty()) << "deleted after the transcription";
}

TEST_F(AsrManagerTest, AWorkerThatCannotBeStartedFailsTheTranscription) {
  // Shared with the call's thread, which a hang would leave behind.
  auto failing = std::make_shared<AsrManager>(ASRConfig{}, ToneModels::shared().models());
  auto firstChunkDone = std::make_shared<std::atomic<bool>>(false);
  // Counts the calls to the starter, including the one that throws.
  auto starts = std::make_shared<std::atomic<int>>(0);
  failing->setWorkerThreadStarter([firstChunkDone, starts](std::function<void()> work) {
    // The second start fails with EAGAIN, as starting a thread can fail when resources run out.
    if (++*starts == 2) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    // The first worker sets the flag only after its chunk's work has returned.
    return startWorkerThread([work = std::move(work), firstChunkDone] {
      work();
      *firstChunkDone = true;
    });
  });
  auto stream = failing->transcriptionProgressStream();
  // Runs on a detached thread so that a hang fails the wait below instead of blocking the test;
  // the captured shared pointers keep the manager alive if the test returns first.
  auto call = std::make_shared<std::packaged_task<ASRResult()>>([failing, wave = longRecording()] {
    TdtDecoderState state(2);
    return failing->transcribe(wave, state);
  });
  auto result = call->get_future();
  std::thread([call] { (*call)(); }).detach();

  ASSERT_EQ(result.wait_for(std::chrono::minutes(2)), std::future_status::ready)
      << "the transcription waits for a chunk that never started";
  try {
    result.get();
    FAIL() << "transcribed without its second worker";
  } catch (const std::system_error& error) {
    // The system_error from the starter reaches the caller with its code unchanged.
    EXPECT_EQ(error.code().value(), EAGAIN);
  }
  // No further start is tried after the one that failed.
  EXPECT_EQ(*starts, 2);
  // The call returned only after the chunk that was already running had ended.
  EXPECT_TRUE(*firstChunkDone) << "the running chunk is waited for";
  EXPECT_TRUE(streamingFiles().empty());
  EXPECT_THROW(
      {
        while (stream->next()) {
        }
      },
      std::system_error);
}

TEST(AsrManagerStateTest, UnloadedManagersAndEncodersWithUnknownInputsFail) {
  // A default-constructed manager has no models until loadModels is called.
  AsrManager unloaded;
  EXPECT_FALSE(unloaded.isAvailable());
  TdtDecoderState state(2);
  const std::vector<float> samples(16000, 0.0f);
  try {
    unloaded.transcribe(std::span<const float>(samples), state);
    FAIL() << "an unloaded manager transcribed";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(), "AsrManager not initialized. Call initialize() first.");
  }

  testing::TemporaryFolder folder;
  runtime::GraphBuilder g;
  // An encoder whose only input is "features", none of the names the manager lists in its error.
  g.output("encoder", g.relu(g.input("features", runtime::DataType::float32, {1})));
  g.save(folder.path() / "Odd.mlmodelc");
  auto models = ToneModels::shared().models();
  // Only the encoder is replaced; the other shared models stay as they are.
  models.encoder = runtime::Model::load(folder.path() / "Odd.mlmodelc");
  AsrManager odd(ASRConfig{}, models);
  try {
    odd.transcribe(std::span<const float>(samples), state);
    FAIL() << "the encoder ran without its input";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(),
                 "ASR processing failed: Missing required encoder input: features. Available "
                 "inputs: mel, mel_length, fallback inputs: audio_length, audio_signal");
  }

  // decoderLayerCount needs loaded models; loadModels and cleanup switch the same manager between
  // the two states.
  EXPECT_THROW(unloaded.decoderLayerCount(), ASRError);
  unloaded.loadModels(ToneModels::shared().models());
  EXPECT_TRUE(unloaded.isAvailable());
  // 2 layers, the count the fixture's states are built with.
  EXPECT_EQ(unloaded.decoderLayerCount(), 2);
  const auto speech = toneSpeech(pangramPieces(), 16000);
  EXPECT_EQ(unloaded.transcribe(std::span<const float>(speech), state).text, kPangram);
  unloaded.cleanup();
  EXPECT_FALSE(unloaded.isAvailable());
  EXPECT_THROW(unloaded.decoderLayerCount(), ASRError);
}

}  // namespace
}  // namespace hushscribe::parakeet
