/*
 * Tests the Whisper audio processor as a whole and in its parts. It covers loading files as 16 kHz
 * mono samples, reading time ranges, converting other rates and channel counts, reading long files
 * in pieces, and reporting errors. It also covers channel mixing, sizing of resampled chunks,
 * appending into fixed-capacity buffers, copying out the first channel and cutting windows for the
 * models. Each test gets a temporary folder, a log capture and a fresh processor. The fixture
 * raises the engine log level to debug for the test's lifetime, because many checks look for
 * logged messages. Converted signals are compared with ideal sine samples, ignoring 200 samples at
 * each end.
 */
#include "engines/whisper/audio_processor.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_logging.h"
#include "tests/engines/common/test_audio.h"
#include "tests/support/log_capture.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::whisper {
namespace {

using audio_io::AudioFile;
using audio_io::AudioFormat;
using audio_io::PcmBuffer;
using testing::SoundFileKind;
using testing::SoundFileLayout;

// Engine messages are silent unless a level is set; these tests read them.
class AudioProcessorTest : public ::testing::Test {
 protected:
  // The log level is a setting shared by every test, so the destructor below returns it to none.
  AudioProcessorTest() { Logging::setLogLevel(Logging::LogLevel::debug); }
  ~AudioProcessorTest() override { Logging::setLogLevel(Logging::LogLevel::none); }

  testing::TemporaryFolder folder_;
  testing::LogCapture log_{{"Sotterra"}};
  AudioProcessor processor_;
};

TEST_F(AudioProcessorTest, ReadsSixteenKilohertzMonoWithoutConversion) {
  // A chirp, cos(0.0007·f²), gives each frame its own value, so exact equality shows that every
  // sample lands in its place.
  const auto value = [](std::int64_t frame, int) {
    return static_cast<float>(std::cos(0.0007 * static_cast<double>(frame * frame)));
  };
  testing::writeSoundFile(folder_ / "in.wav", SoundFileKind::wavFloat, 16000, 1, 48000, value);

  const auto samples = processor_.loadAudioFile(folder_ / "in.wav");
  ASSERT_EQ(samples.size(), 48000u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // At 16 kHz mono float, samples must pass through bit for bit, and nothing may be logged about
    // resampling.
    ASSERT_EQ(samples[i], value(static_cast<std::int64_t>(i), 0)) << i;
  }
  EXPECT_FALSE(log_.contains("Resampling"));

  // From 0.5 s to 1.25 s at 16000 Hz covers frames 8000 to 19999, which is 12000 samples.
  const auto range = processor_.loadAudioFile(folder_ / "in.wav", SumChannels{}, 0.5, 1.25);
  ASSERT_EQ(range.size(), 12000u);
  EXPECT_EQ(range.front(), value(8000, 0));
  EXPECT_EQ(range.back(), value(19999, 0));
}

TEST_F(AudioProcessorTest, ConvertsOtherFilesToSixteenKilohertzMono) {
  // Each file is 2 seconds long, so every layout must give about 32000 output samples, within 2.
  for (const auto& [kind, rate, channels] : {SoundFileLayout{SoundFileKind::wav16, 44100, 2},
                                             SoundFileLayout{SoundFileKind::flac, 8000, 1},
                                             SoundFileLayout{SoundFileKind::wavFloat, 48000, 6},
                                             SoundFileLayout{SoundFileKind::wav16, 16000, 2}}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz x " << channels);
    testing::writeSoundFile(folder_ / "in", kind, rate, channels, 2 * rate,
                            testing::sine(440, rate));
    const auto samples = processor_.loadAudioFile(folder_ / "in");
    ASSERT_NEAR(static_cast<double>(samples.size()), 32000.0, 2.0);
    EXPECT_LT(testing::maxDifference(samples, testing::sineSamples(440, 16000, samples.size()), 200,
                                     samples.size() - 200),
              2e-3f);
  }
}

TEST_F(AudioProcessorTest, ReadsLongRangesInPiecesWithoutLosingOrRepeatingFrames) {
  // Just over one 600-second piece; 16-bit values that survive the file exactly.
  const auto pattern = [](std::int64_t frame, int) {
    // (7·frame mod 20000 − 10000)/32768 is always a whole multiple of 1/32768 within 16-bit range,
    // so storing it loses nothing.
    return static_cast<float>((frame * 7) % 20000 - 10000) / 32768.0f;
  };
  // 600 s at 16 kHz is 9,600,000 frames. The file is 12345 frames longer, so a second, partial
  // piece is read.
  constexpr std::int64_t kPiece = 600 * 16000;
  const std::int64_t frames = kPiece + 12345;
  testing::writeSoundFile(folder_ / "long.wav", SoundFileKind::wav16, 16000, 1, frames, pattern);

  const auto samples = processor_.loadAudioFile(folder_ / "long.wav");
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(frames));
  // A lost or repeated frame at the piece boundary would show up at kPiece − 1 or kPiece, and
  // would shift the last frame as well.
  for (std::int64_t f : {std::int64_t{0}, frames / 2, kPiece - 1, kPiece, frames - 1}) {
    EXPECT_EQ(samples[static_cast<std::size_t>(f)], pattern(f, 0)) << f;
  }
}

TEST_F(AudioProcessorTest, SmallReadsGiveTheSameSignalAsOneRead) {
  testing::writeSoundFile(folder_ / "in.wav", SoundFileKind::wav16, 44100, 2, 3 * 44100,
                          testing::sine(300, 44100));
  AudioFile file(folder_ / "in.wav");
  const PcmBuffer whole = processor_.loadAudio(file, SumChannels{}, 0, std::nullopt);
  // The same file is read at once, and again with 20000 as the final argument. 3 s at 44.1 kHz
  // must become about 48000 frames at 16 kHz.
  const PcmBuffer pieces = processor_.loadAudio(file, SumChannels{}, 0, std::nullopt, 20000);
  EXPECT_EQ(whole.format(), AudioFormat::standard(16000, 1));
  EXPECT_NEAR(static_cast<double>(pieces.frameLength()), 48000.0, 1.0);
  const auto ideal = testing::sineSamples(300, 16000, 48000);
  // Read boundaries must not show in the signal.
  EXPECT_LT(
      testing::maxDifference(testing::firstChannel(whole), ideal, 200, whole.frameLength() - 200),
      2e-3f);
  EXPECT_LT(
      testing::maxDifference(testing::firstChannel(pieces), ideal, 200, pieces.frameLength() - 200),
      2e-3f);
}

TEST_F(AudioProcessorTest, FailsWithTheLoadErrorOrTheReadersError) {
  std::ofstream(folder_ / "text.wav") << "no audio here, only some words to fill the file";
  // The reader's own AudioFileError must come through for a file that is not audio, rather than
  // being turned into a WhisperError.
  EXPECT_THROW(processor_.loadAudioFile(folder_ / "text.wav"), audio_io::AudioFileError);
  try {
    processor_.loadAudioFile(folder_ / "missing.wav");
    ADD_FAILURE();
  } catch (const WhisperError& error) {
    // A missing file must give loadAudioFailed with the exact path in the message.
    EXPECT_EQ(error, WhisperError::loadAudioFailed("Resource path does not exist " +
                                                   (folder_ / "missing.wav").string()));
  }

  // A file that goes bad part way: read directly, or through the conversion steps.
  const auto noise = [](std::int64_t frame, int channel) {
    return static_cast<float>((frame * 7919 + channel) % 13) / 26.0f;
  };
  testing::writeSoundFile(folder_ / "mono.flac", SoundFileKind::flac, 16000, 1, 200000, noise);
  testing::writeSoundFile(folder_ / "stereo.flac", SoundFileKind::flac, 44100, 2, 200000, noise);
  // Both files are damaged in the middle. The 16 kHz mono file is read directly, while the 44.1
  // kHz stereo file goes through conversion, and the two failures report differently.
  testing::damageMiddle(folder_ / "mono.flac");
  testing::damageMiddle(folder_ / "stereo.flac");
  try {
    processor_.loadAudioFile(folder_ / "mono.flac");
    ADD_FAILURE();
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.errorCase(), WhisperError::Case::loadAudioFailed);
    EXPECT_TRUE(error.message().starts_with("Failed to read audio file: ")) << error.message();
  }
  try {
    processor_.loadAudioFile(folder_ / "stereo.flac");
    ADD_FAILURE();
  } catch (const WhisperError& error) {
    // Through the conversion steps, the message is generic and the reader's error appears only in
    // the log.
    EXPECT_EQ(error, WhisperError::loadAudioFailed("Failed to process audio buffer"));
  }
  EXPECT_TRUE(log_.contains("Error reading audio file: "));
}

TEST_F(AudioProcessorTest, AnEmptyFileOrRangeGivesNoSamples) {
  testing::writeSoundFile(folder_ / "empty.wav", SoundFileKind::wav16, 44100, 2, 0,
                          testing::sine(1, 1));
  testing::writeSoundFile(folder_ / "short.wav", SoundFileKind::wav16, 16000, 1, 1600,
                          testing::sine(440, 16000));
  EXPECT_TRUE(processor_.loadAudioFile(folder_ / "empty.wav").empty());
  // Starting 5 s into a 0.1 s file must give no samples rather than an error.
  EXPECT_TRUE(processor_.loadAudioFile(folder_ / "short.wav", SumChannels{}, 5.0).empty());
}

TEST_F(AudioProcessorTest, MixesChannelsToTheLoudestChosenChannelsPeak) {
  const std::vector<float> speech = {0.1f, -0.4f, 0.2f, 0.3f};
  const std::vector<float> silent(4, 0.0f);
  const std::vector<float> quiet = {0.05f, 0.0f, -0.1f, 0.0f};
  const auto mix = [&](const std::vector<std::vector<float>>& channels, const ChannelMode& mode) {
    const auto mono = processor_.convertToMono(testing::makeBuffer(16000, channels), mode);
    EXPECT_TRUE(mono);
    EXPECT_EQ(mono->format(), AudioFormat::standard(16000, 1));
    return testing::firstChannel(*mono);
  };
  // One silent channel: the other comes through at its own level.
  EXPECT_EQ(mix({speech, silent}, SumChannels{}), speech);
  EXPECT_EQ(mix({silent, speech}, SumChannels{}), speech);
  // Equal channels sum to twice the level and are scaled back to one channel's peak.
  EXPECT_EQ(mix({speech, speech}, SumChannels{}), speech);
  // Sum 0.15, -0.4, 0.1, 0.3 peaks at 0.4, which is also the loudest channel's peak: unscaled.
  const auto summed = mix({speech, quiet, silent}, SumChannels{std::vector{0, 1}});
  const std::vector<float> expected = {0.15f, -0.4f, 0.1f, 0.3f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(summed[i], expected[i], 1e-6f);

  // SpecificChannel counts from 0. Index 2 and -1 are out of range for two channels, and both give
  // the first channel.
  EXPECT_EQ(mix({speech, quiet}, SpecificChannel{1}), quiet);
  EXPECT_EQ(mix({speech, quiet}, SpecificChannel{2}), speech);
  EXPECT_EQ(mix({speech, quiet}, SpecificChannel{-1}), speech);
  // Of {1, 7}, only 1 is valid, so the quiet channel comes through and no warning is logged.
  EXPECT_EQ(mix({speech, quiet}, SumChannels{std::vector{1, 7}}), quiet);
  EXPECT_FALSE(log_.contains("No valid channel indices provided"));
  // Neither 2 nor -1 is valid, so the first channel, quiet here, is used and the fallback is
  // logged.
  EXPECT_EQ(mix({quiet, speech}, SumChannels{std::vector{2, -1}}), quiet);
  EXPECT_TRUE(log_.contains("No valid channel indices provided, defaulting to first channel"));

  const auto mono = testing::makeBuffer(16000, {speech});
  // With a mono buffer, any out-of-range channel still gives its only channel.
  EXPECT_EQ(testing::firstChannel(*processor_.convertToMono(mono, SpecificChannel{3})), speech);
}

TEST_F(AudioProcessorTest, SizesConvertedChunksByRoundingHalvesToEven) {
  struct Case {
    double inputRate;
    std::size_t frames;
    std::size_t capacity;
  };
  for (const auto& [inputRate, frames, capacity] : {
           // Capacity is frames·16000/inputRate, with halves rounded to even. 1000·16000/44100 =
           // 362.81 gives 363, 1.5 gives 2, 2.5 gives 2, and 1/3 is raised to 1.
           Case{44100, 1000, 363},  // 362.81
           Case{32000, 3, 2},       // 1.5
           Case{32000, 5, 2},       // 2.5
           Case{32000, 4, 2},       // exact
           Case{48000, 1, 1},       // 0.33, but never below one frame
           Case{8000, 7, 14},
       }) {
    const auto converted = processor_.resampleChunk(
        testing::makeBuffer(inputRate, {std::vector(frames, 0.25f)}), 16000, 1);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->frameCapacity(), capacity) << inputRate << " Hz, " << frames;
    EXPECT_LE(converted->frameLength(), capacity);
  }
  EXPECT_TRUE(log_.contains("Rounding buffer frame capacity from 362.81"));
}

TEST_F(AudioProcessorTest, ConvertsAChunkWithoutFeedingItsStartIntoItsEnd) {
  // Loud first half, silent second half: the converted tail must stay silent.
  std::vector<float> samples = testing::sineSamples(1000, 44100, 44100, 0.9);
  std::fill(samples.begin() + 22050, samples.end(), 0.0f);
  const auto converted = processor_.resampleChunk(testing::makeBuffer(44100, {samples}), 16000, 1);
  ASSERT_TRUE(converted);
  const auto out = testing::firstChannel(*converted);
  ASSERT_GT(out.size(), 15990u);
  // The final 1000 output samples lie deep in the silent half, so any trace of the loud start
  // there, beyond 1e-5, fails.
  for (std::size_t i = out.size() - 1000; i < out.size(); ++i) {
    ASSERT_LT(std::abs(out[i]), 1e-5f) << "sample " << i << " of " << out.size();
  }
}

TEST_F(AudioProcessorTest, AppendsWhatFitsAndRefusesWhatDoesNot) {
  const auto source = testing::makeBuffer(16000, {{1, 2, 3, 4, 5}});
  auto destination = *PcmBuffer::make(AudioFormat::standard(16000, 1), 6);
  // Frames 1 to 3 of the source, values 2, 3 and 4, go into an empty buffer of capacity 6.
  EXPECT_TRUE(processor_.appendSamples(source, 1, 3, destination));
  EXPECT_EQ(testing::firstChannel(destination), (std::vector<float>{2, 3, 4}));
  // Five frames are asked for, but only 3 slots remain, so 1, 2 and 3 are appended, a warning is
  // logged, and the call still succeeds.
  EXPECT_TRUE(processor_.appendSamples(source, 0, 5, destination));
  EXPECT_EQ(testing::firstChannel(destination), (std::vector<float>{2, 3, 4, 1, 2, 3}));
  EXPECT_TRUE(log_.contains("Insufficient space in buffer, reducing frame count to fit"));

  auto other = *PcmBuffer::make(AudioFormat::standard(16000, 1), 10);
  // Frames 3 to 5 are asked for, but the source ends at frame 4, so the call fails and appends
  // nothing. The check at the end confirms this.
  EXPECT_FALSE(processor_.appendSamples(source, 3, 3, other));
  EXPECT_TRUE(log_.contains("Insufficient audio in buffer"));
  auto otherRate = *PcmBuffer::make(AudioFormat::standard(8000, 1), 10);
  // A source at 16 kHz cannot be appended to an 8 kHz buffer.
  EXPECT_FALSE(processor_.appendSamples(source, 0, 1, otherRate));
  EXPECT_TRUE(log_.contains("Format mismatch"));
  EXPECT_EQ(other.frameLength(), 0u);
}

TEST_F(AudioProcessorTest, CopiesTheFirstChannelInPiecesAndClearsWhatItCopied) {
  auto buffer = testing::makeBuffer(16000, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
  // The result is all five first-channel values, with the second channel left out. Afterwards the
  // copied channel reads as zeros.
  EXPECT_EQ(processor_.convertBufferToArray(buffer, 2), (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(testing::firstChannel(buffer), std::vector<float>(5, 0.0f));
}

TEST_F(AudioProcessorTest, PadsOrTrimsAWindowForTheModels) {
  const std::vector<float> samples{1, 2, 3, 4, 5};
  struct Case {
    std::int64_t startAt, length;
    std::vector<float> window;  // empty: no window
  };
  const Case cases[] = {
      {0, 3, {1, 2, 3}}, {3, 4, {4, 5, 0, 0}}, {0, 5, {1, 2, 3, 4, 5}},
      {4, 1, {5}},       {5, 3, {}},           {-1, 3, {}},
  };
  for (const auto& c : cases) {
    const auto window = processor_.padOrTrim(samples, c.startAt, c.length);
    if (c.window.empty()) {
      EXPECT_FALSE(window.has_value()) << c.startAt;
      continue;
    }
    ASSERT_TRUE(window.has_value()) << c.startAt;
    EXPECT_EQ(window->dataType(), runtime::DataType::float32);
    // A window is a float32 tensor of shape {length}.
    EXPECT_EQ(window->shape(), runtime::Shape{c.length});
    std::vector<float> values;
    for (std::int64_t i = 0; i < window->count(); ++i) {
      values.push_back(static_cast<float>(window->value(i)));
    }
    EXPECT_EQ(values, c.window) << c.startAt;
  }
  EXPECT_TRUE(log_.contains("startIndex is outside the buffer size"));
}

TEST(WhisperError, ComparesByCaseAndMessageAndLogsItsDescription) {
  // Errors are equal only when both their case and their message match.
  EXPECT_EQ(WhisperError::loadAudioFailed("x"), WhisperError::loadAudioFailed("x"));
  EXPECT_FALSE(WhisperError::loadAudioFailed("x") == WhisperError::audioProcessingFailed("x"));
  EXPECT_FALSE(WhisperError::loadAudioFailed("x") == WhisperError::loadAudioFailed("y"));

  testing::LogCapture log({"Sotterra"});
  Logging::setLogLevel(Logging::LogLevel::error);
  // description() returns the message and logs it at error level.
  EXPECT_EQ(WhisperError::audioProcessingFailed("broken").description(), "broken");
  EXPECT_TRUE(log.contains("broken"));
  Logging::setLogLevel(Logging::LogLevel::none);
  WhisperError::audioProcessingFailed("hushed").description();
  // At level none, the same call logs nothing.
  EXPECT_FALSE(log.contains("hushed"));
}

}  // namespace
}  // namespace hushscribe::whisper
