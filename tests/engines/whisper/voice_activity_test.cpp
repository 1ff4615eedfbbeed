#include <gtest/gtest.h>

#include <string>

#include "engines/whisper/energy_vad.h"
#include "engines/whisper/vad_audio_chunker.h"
#include "engines/whisper/whisper_error.h"

namespace hushscribe::whisper {
namespace {

// 10-sample frames, so that a string can draw the speech: 'X' is a loud frame, '.' a silent one.
constexpr int kFrame = 10;

std::shared_ptr<const EnergyVAD> smallFrames() {
  return std::make_shared<const EnergyVAD>(100, 0.1, 0.0, 0.02f);
}

std::vector<float> drawn(const std::string& frames) {
  std::vector<float> samples;
  for (char frame : frames) samples.insert(samples.end(), kFrame, frame == 'X' ? 0.5f : 0.0f);
  return samples;
}

std::string flags(const std::vector<bool>& activity) {
  std::string text;
  for (bool active : activity) text.push_back(active ? 'X' : '.');
  return text;
}

TEST(EnergyVAD, FlagsFramesWhoseLevelExceedsTheThreshold) {
  const EnergyVAD vad(16000, 0.1, 0.0, 0.02f);
  EXPECT_EQ(vad.frameLengthSamples(), 1600);
  EXPECT_EQ(vad.frameOverlapSamples(), 0);
  // A level of exactly the threshold is not speech; a little above it is.
  std::vector<float> samples(1600, 0.02f);
  samples.resize(3200, 0.0201f);
  samples.resize(3300, 0.0f);  // a last, shorter frame
  EXPECT_EQ(flags(vad.voiceActivity(samples)), ".X.");
  samples.resize(4000, 1.0f);
  EXPECT_EQ(flags(vad.voiceActivity(samples)), ".XX");  // its own samples decide, not 1600
  EXPECT_TRUE(vad.voiceActivity({}).empty());
}

TEST(EnergyVAD, MeasuresEachFrameIntoItsOverlap) {
  const EnergyVAD overlapping(100, 0.1, 0.05, 0.02f);
  EXPECT_EQ(overlapping.frameOverlapSamples(), 5);
  // Frame 1 is silent itself but reaches 5 samples into the loud frame 2.
  EXPECT_EQ(flags(overlapping.voiceActivity(drawn(".......X"))), "......XX");
  EXPECT_EQ(flags(smallFrames()->voiceActivity(drawn(".......X"))), ".......X");
}

TEST(VoiceActivityDetector, FindsRunsOfSpeechAndTheLongestSilence) {
  const auto vad = smallFrames();
  using Ranges = std::vector<VoiceActivityDetector::SampleRange>;
  EXPECT_EQ(vad->calculateActiveChunks(drawn("XX..X...XXX")),
            (Ranges{{0, 20}, {40, 50}, {80, 110}}));
  std::vector<float> ragged = drawn("..X");
  ragged.resize(25);  // the last frame holds 5 loud samples only
  EXPECT_EQ(vad->calculateActiveChunks(ragged), (Ranges{{20, 25}}));

  struct Case {
    std::string frames;
    std::optional<VoiceActivityDetector::FrameRange> silence;
  };
  for (const auto& [frames, silence] : {
           Case{"XX..X...XXX", {{5, 8}}},
           Case{"X..X..X", {{1, 3}}},  // the earliest of equally long runs
           Case{"...X", {{0, 3}}},
           Case{"X....", {{1, 5}}},
           Case{"XXXX", std::nullopt},
           Case{"", std::nullopt},
       }) {
    std::vector<bool> activity;
    for (char c : frames) activity.push_back(c == 'X');
    EXPECT_EQ(VoiceActivityDetector::findLongestSilence(activity), silence) << frames;
  }
  EXPECT_EQ(vad->voiceActivityIndexToAudioSampleIndex(3), 30);
  EXPECT_DOUBLE_EQ(vad->voiceActivityIndexToSeconds(3), 0.3);
}

TEST(VADAudioChunker, SplitsInTheMiddleOfTheLongestSilenceOfTheSecondHalf) {
  const VADAudioChunker chunker(kFrame, smallFrames());
  struct Case {
    std::string frames;
    int start;
    int end;
    int split;
  };
  for (const auto& [frames, start, end, split] : {
           // The second half is frames 5..9; its longest silence is frames 7..9, middle frame 8.
           Case{"X.XXXXX...", 0, 100, 50 + 3 * kFrame},
           // A longer silence in the first half does not count.
           Case{"X......X.X", 0, 100, 50 + 1 * kFrame},
           Case{"XXXXXXXXXX", 0, 100, 100},
           // From 125: frames at 125, 135 silent, 145 half loud; middle of the first two.
           Case{"XXXXXXXXXX.....XXXXX", 50, 200, 125 + 1 * kFrame},
       }) {
    EXPECT_EQ(chunker.splitOnMiddleOfLongestSilence(drawn(frames), start, end), split) << frames;
  }
}

std::vector<std::pair<int, int>> chunkRanges(const std::vector<AudioChunk>& chunks,
                                             const std::vector<float>& samples) {
  std::vector<std::pair<int, int>> ranges;
  for (const auto& chunk : chunks) {
    const int end = chunk.seekOffsetIndex + static_cast<int>(chunk.audioSamples.size());
    EXPECT_TRUE(std::equal(chunk.audioSamples.begin(), chunk.audioSamples.end(),
                           samples.begin() + chunk.seekOffsetIndex));
    ranges.emplace_back(chunk.seekOffsetIndex, end);
  }
  return ranges;
}

TEST(VADAudioChunker, CutsLongAudioIntoChunksOfAtMostOneWindow) {
  const VADAudioChunker chunker(kFrame, smallFrames());
  using Ranges = std::vector<std::pair<int, int>>;
  struct Case {
    const char* what;
    std::string frames;
    std::vector<float> clipTimestamps;
    Ranges chunks;
  };
  for (const auto& [what, frames, clips, chunks] : {
           Case{"shorter than a window: one chunk", "XXXX", {}, {{0, 40}}},
           Case{"exactly one window", "XXXXXXXXXX", {}, {{0, 100}}},
           // Window 0..100: silence at frames 7..9 → cut at 80; then 80..180 has silence at
           // frames 15..16 in its second half → cut at 160; the rest fits.
           Case{"cut at silences", "XXXXXXX...XXXXX..XXXXXX", {}, {{0, 80}, {80, 160}, {160, 230}}},
           Case{"no silence: cut at the window length",
                "XXXXXXXXXXXXXXXXXXXXXXXXX",
                {},
                {{0, 100}, {100, 200}, {200, 250}}},
           // Less than the padding (10 samples) left after the last cut: not a chunk of its own.
           Case{"a tail within the padding is dropped", "XXXXXXXXXXX", {}, {{0, 100}}},
           // Clips in seconds at 16 kHz: 0.005 s = 80 samples, 0.01 s = 160.
           Case{"clips", "XXXXXXXXXXXXXXXXXXXX", {0.001f, 0.005f, 0.01f}, {{16, 80}, {160, 200}}},
           Case{"a clip before the audio starts with it",
                "XXXXXXXXXXXXXXXXXXXX",
                {-1.0f, 0.005f},
                {{0, 80}}},
           Case{"a clip past the audio ends with it",
                "XXXXXXXXXXXXXXX",
                {0.0f, 1.0f},
                {{0, 100}, {100, 150}}},
       }) {
    const auto samples = drawn(frames);
    EXPECT_EQ(chunkRanges(chunker.chunkAll(samples, 100, clips), samples), chunks) << what;
  }
}

TEST(VADAudioChunker, FailsForAClipThatStartsPastTheAudio) {
  const VADAudioChunker chunker(kFrame, smallFrames());
  const std::vector<float> clips = {0.5f, 1.0f};  // samples 8000..16000 of 200
  try {
    chunker.chunkAll(drawn("XXXXXXXXXXXXXXXXXXXX"), 100, clips);
    ADD_FAILURE();
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::audioProcessingFailed("startIndex is outside the buffer size"));
  }
}

TEST(VADAudioChunker, UsesTheEnginesDefaultDetector) {
  const VADAudioChunker chunker;
  EXPECT_EQ(chunker.windowPadding(), 16000);
  EXPECT_EQ(chunker.vad().frameLengthSamples(), 1600);
  EXPECT_EQ(chunker.vad().sampleRate(), 16000);
}

}  // namespace
}  // namespace hushscribe::whisper
