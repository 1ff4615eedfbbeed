/*
 * Checks AudioConverter, which turns a sound file, an already open AudioFile, a multichannel
 * buffer or a plain array into mono float samples at a target rate, 16 kHz by default. Files of
 * several kinds, rates and channel counts are compared with an ideal sine. Small buffers pin down
 * the exact channel averaging and linear interpolation. Further tests cover exact format matching,
 * debug logging and the typed errors with their messages.
 */
#include "engines/parakeet/audio_converter.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engines/common/audio_io/audio_file.h"
#include "engines/parakeet/audio_converter_error.h"
#include "tests/engines/common/test_audio.h"
#include "tests/support/log_capture.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::parakeet {
namespace {

using audio_io::AudioFormat;
using audio_io::SampleFormat;
using testing::SoundFileKind;
using testing::SoundFileLayout;

// Each parameter is a file kind, a sample rate and a channel count.
class ResampleAudioFile : public ::testing::TestWithParam<SoundFileLayout> {};

TEST_P(ResampleAudioFile, GivesSixteenKilohertzMonoOfTheSameSoundAndLength) {
  const auto [kind, rate, channels] = GetParam();
  testing::TemporaryFolder folder;
  const double seconds = 1.5;  // blocks of one second, plus a partial one
  const auto frames = static_cast<std::int64_t>(seconds * rate);
  testing::writeSoundFile(folder / "in", kind, rate, channels, frames, testing::sine(440, rate));

  const std::vector<float> samples = AudioConverter().resampleAudioFile(folder / "in");

  // 1.5 s at 16 kHz is 24000 samples, and two samples either way are allowed.
  const double expected = seconds * 16000;
  ASSERT_NEAR(static_cast<double>(samples.size()), expected, 2.0);
  const auto ideal = testing::sineSamples(440, 16000, samples.size());
  // Only the middle is compared, skipping 200 samples at each end.
  EXPECT_LT(testing::maxDifference(samples, ideal, 200, samples.size() - 200), 2e-3f);
}

INSTANTIATE_TEST_SUITE_P(Files, ResampleAudioFile,
                         ::testing::Values(SoundFileLayout{SoundFileKind::wav16, 8000, 1},
                                           SoundFileLayout{SoundFileKind::wavFloat, 16000, 2},
                                           SoundFileLayout{SoundFileKind::flac, 22050, 1},
                                           SoundFileLayout{SoundFileKind::wav16, 44100, 2},
                                           SoundFileLayout{SoundFileKind::wavFloat, 48000, 6},
                                           SoundFileLayout{SoundFileKind::flac, 48000, 2}));

TEST(AudioConverter, ReturnsSixteenKilohertzMonoFloatSamplesUnchanged) {
  testing::TemporaryFolder folder;
  // A chirp whose value changes at every frame, so any resampling or shift would break exact
  // equality.
  const auto value = [](std::int64_t frame, int) {
    return static_cast<float>(std::sin(0.001 * static_cast<double>(frame * frame)));
  };
  testing::writeSoundFile(folder / "in.wav", SoundFileKind::wavFloat, 16000, 1, 40000, value);

  const std::vector<float> samples = AudioConverter().resampleAudioFile(folder / "in.wav");
  ASSERT_EQ(samples.size(), 40000u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Exact float equality holds because at the target format samples pass through untouched.
    ASSERT_EQ(samples[i], value(static_cast<std::int64_t>(i), 0)) << i;
  }

  // A file already open is read from where it stands.
  audio_io::AudioFile open(folder / "in.wav");
  // Reading starts at frame 30000, so only the last 10000 of the 40000 samples come back.
  open.setFramePosition(30000);
  const std::vector<float> rest = AudioConverter().resampleAudioFile(open);
  EXPECT_EQ(rest, std::vector<float>(samples.begin() + 30000, samples.end()));
}

TEST(AudioConverter, GivesNothingForAnEmptyFileAndPassesOnTheReadersErrorForOthers) {
  testing::TemporaryFolder folder;
  testing::writeSoundFile(folder / "empty.wav", SoundFileKind::wav16, 44100, 2, 0,
                          testing::sine(1, 1));
  std::ofstream(folder / "text.wav") << "not a sound at all, only a few words of text";
  AudioConverter converter;
  // An empty file yields no samples rather than an error. Text and missing files raise the
  // reader's AudioFileError unchanged.
  EXPECT_TRUE(converter.resampleAudioFile(folder / "empty.wav").empty());
  EXPECT_THROW(converter.resampleAudioFile(folder / "text.wav"), audio_io::AudioFileError);
  EXPECT_THROW(converter.resampleAudioFile(folder / "missing.wav"), audio_io::AudioFileError);
}

TEST(AudioConverter, AveragesSixChannelsAndInterpolatesLinearly) {
  // Channel c holds frame value + c, so the average is frame value + 2.5.
  const std::vector<float> base = {0.0f, 4.0f, 8.0f};
  std::vector<std::vector<float>> channels;
  for (int c = 0; c < 6; ++c) {
    std::vector<float> channel;
    for (float v : base) channel.push_back(v + static_cast<float>(c));
    channels.push_back(channel);
  }
  // The channel averages are 2.5, 6.5 and 10.5. Position 0.75 gives 2.5 + 0.75 × 4 = 5.5, and
  // position 1.5 gives 6.5 + 0.5 × 4 = 8.5.
  AudioConverter converter;
  // 12 kHz to 16 kHz: positions 0, 0.75, 1.5 and 2.25; the last falls on the last input sample.
  EXPECT_EQ(converter.resampleBuffer(testing::makeBuffer(12000, channels)),
            (std::vector<float>{2.5f, 5.5f, 8.5f, 10.5f}));
  // 32 kHz: every second average, no filtering.
  EXPECT_EQ(converter.resampleBuffer(testing::makeBuffer(32000, channels)),
            (std::vector<float>{2.5f}));
  // Same rate: the plain average.
  EXPECT_EQ(converter.resampleBuffer(testing::makeBuffer(16000, channels)),
            (std::vector<float>{2.5f, 6.5f, 10.5f}));
}

TEST(AudioConverter, LogsEachConversionWhenDebugging) {
  testing::LogCapture log({"AudioConverter"});
  // The true argument turns on the per-conversion log lines checked below.
  AudioConverter converter(std::nullopt, true);
  converter.resampleBuffer(testing::makeBuffer(48000, std::vector(6, std::vector(30, 0.1f))));
  converter.resample(std::vector(4410, 0.0f), 44100);
  EXPECT_TRUE(log.contains("Manual resampling: 6 channels → mono, 48000Hz → 16000Hz"));
  // 4410 samples at 44.1 kHz are 0.1 s, so 1600 samples at 16 kHz. Only the prefix is matched, so
  // the ratio's value is not checked.
  EXPECT_TRUE(log.contains("Audio conversion: 4410 samples → 1600 samples, ratio: "));
}

TEST(AudioConverter, ResamplesArraysAndLeavesTargetRateArraysAlone) {
  AudioConverter converter;
  const std::vector<float> same = {0.25f, -0.5f, 1.0f};
  // At 16 kHz the array comes back equal, and an empty array stays empty at any source rate.
  EXPECT_EQ(converter.resample(same, 16000), same);
  EXPECT_TRUE(converter.resample({}, 44100).empty());
  // One second of a 300 Hz sine at 32 kHz must give about 16000 samples that match the ideal 16
  // kHz sine.
  const auto resampled = converter.resample(testing::sineSamples(300, 32000, 32000), 32000);
  ASSERT_NEAR(static_cast<double>(resampled.size()), 16000.0, 1.0);
  EXPECT_LT(testing::maxDifference(resampled, testing::sineSamples(300, 16000, resampled.size()),
                                   200, resampled.size() - 200),
            1e-3f);
}

TEST(AudioConverter, CopiesTargetFormatBuffersAndConvertsOthers) {
  AudioConverter converter;
  EXPECT_EQ(converter.resampleBuffer(testing::makeBuffer(16000, {{0.5f, -0.25f}})),
            (std::vector<float>{0.5f, -0.25f}));
  // Two channels at 16 kHz are averaged frame by frame: (0.5 + 0) / 2 = 0.25 and (0 + 1) / 2 =
  // 0.5.
  EXPECT_EQ(converter.resampleBuffer(testing::makeBuffer(16000, {{0.5f, 0.0f}, {0.0f, 1.0f}})),
            (std::vector<float>{0.25f, 0.5f}));
}

// Every field counts: sample rate, channel count, sample format and interleaving must all equal
// the target's.
TEST(AudioConverter, MatchesOnlyTheExactTargetFormat) {
  const AudioConverter converter;
  const AudioFormat target = AudioFormat::standard(16000, 1);
  EXPECT_TRUE(converter.isTargetFormat(target));
  AudioFormat other = target;
  other.sampleRate = 16001;
  EXPECT_FALSE(converter.isTargetFormat(other));
  other = target;
  other.channelCount = 2;
  EXPECT_FALSE(converter.isTargetFormat(other));
  other = target;
  other.commonFormat = SampleFormat::int16;
  EXPECT_FALSE(converter.isTargetFormat(other));
  other = target;
  other.interleaved = true;
  EXPECT_FALSE(converter.isTargetFormat(other));
  // A converter built from a rate alone targets mono at that rate.
  EXPECT_TRUE(AudioConverter(8000.0).isTargetFormat(AudioFormat::standard(8000, 1)));
}

TEST(AudioConverter, ReportsWhatItCannotConvertAsTypedErrors) {
  // Runs the work and returns the case of the AudioConverterError it throws. If nothing is thrown,
  // the test fails and conversionFailed is returned so the caller's expectation still runs.
  const auto caseOf = [](auto&& work) {
    try {
      work();
    } catch (const AudioConverterError& error) {
      return error.errorCase();
    }
    ADD_FAILURE() << "no AudioConverterError";
    return AudioConverterError::Case::conversionFailed;
  };
  AudioConverter converter;
  // A source rate of 0 fails when the buffer is created, and a stereo target fails when the
  // converter is created. A negative target rate is rejected by the constructor itself.
  EXPECT_EQ(caseOf([&] { converter.resample(std::vector(10, 0.0f), 0); }),
            AudioConverterError::Case::failedToCreateBuffer);
  AudioConverter stereoTarget(AudioFormat::standard(16000, 2));
  EXPECT_EQ(caseOf([&] { stereoTarget.resample(std::vector(10, 0.0f), 44100); }),
            AudioConverterError::Case::failedToCreateConverter);
  EXPECT_THROW(AudioConverter(-1.0), std::invalid_argument);
}

TEST(AudioConverterError, DescribesEachCase) {
  EXPECT_STREQ(AudioConverterError::conversionFailed("disk on fire").what(),
               "Audio conversion failed: disk on fire");
  // Without a detail, the message falls back to "Unknown error".
  EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(),
               "Audio conversion failed: Unknown error");
  EXPECT_STREQ(AudioConverterError::sampleBufferCopyFailed(-50).what(),
               "Failed to copy samples from CMSampleBuffer (status: -50)");
  EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(),
               "Failed to create audio converter");
  EXPECT_STREQ(AudioConverterError::failedToCreateBuffer().what(),
               "Failed to create conversion buffer");
  EXPECT_STREQ(AudioConverterError::sampleBufferFormatMissing().what(),
               "Sample buffer is missing a valid audio format description.");
  EXPECT_STREQ(AudioConverterError::failedToCreateSourceFormat().what(),
               "Failed to create a source audio format description for CMSampleBuffer.");
}

}  // namespace
}  // namespace hushscribe::parakeet
