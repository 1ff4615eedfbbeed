/*
 * Tests PcmConverter, which fills an output PcmBuffer by pulling input through a
 * ConverterInputBlock callback and reports whether it has more data, ran dry, reached the end or
 * failed. Each test converts to 16 kHz mono: a one-second sine resampled from common rates against
 * an ideal sine, small blocks fed piece by piece against one block, two channels mixed down, input
 * that runs dry, and formats that are refused either at make or at convert.
 */
#include "engines/common/audio_io/pcm_converter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/engines/common/test_audio.h"

namespace hushscribe::audio_io {
namespace {

const AudioFormat kMono16k = AudioFormat::standard(16000, 1);

// Converts the whole buffer in one go, collecting every output frame.
std::vector<float> convertAll(PcmConverter& converter, const PcmBuffer& input,
                              std::size_t outputFrames) {
  // Every convert call refills the same output buffer, so its frames are collected after each call
  // until the status is no longer haveData.
  auto output = PcmBuffer::make(converter.outputFormat(), outputFrames);
  const auto feed = handOverOnce(input, ConverterInputStatus::endOfStream);
  std::vector<float> samples;
  for (;;) {
    const auto outcome = converter.convert(*output, feed);
    EXPECT_NE(outcome.status, ConverterOutputStatus::error) << outcome.error;
    appendFirstChannel(*output, samples);
    // Collecting before the status check keeps the frames of the final call, which ends the stream
    // or ran dry.
    if (outcome.status != ConverterOutputStatus::haveData) return samples;
  }
}

class RateConversion : public ::testing::TestWithParam<double> {};

TEST_P(RateConversion, KeepsTheSignalAndTheDuration) {
  const double rate = GetParam();
  // One second of input, for example 22050 frames at 22050 Hz, must give 16000 output frames, give
  // or take one.
  const auto frames = static_cast<std::size_t>(rate);  // one second
  const auto input = testing::makeBuffer(rate, {testing::sineSamples(440, rate, frames)});
  auto converter = PcmConverter::make(input.format(), kMono16k, ConverterQuality::mastering);
  ASSERT_TRUE(converter);

  // An output of 4096 frames holds a quarter of a second, so the loop needs at least four convert
  // calls.
  const auto output = convertAll(*converter, input, 4096);
  ASSERT_NEAR(static_cast<double>(output.size()), 16000.0, 1.0);
  const auto ideal = testing::sineSamples(440, 16000, output.size());
  // The filters ring at the abrupt start and end of the test signal; the body must be clean.
  EXPECT_LT(testing::maxDifference(output, ideal, 200, output.size() - 200), 1e-3f);
}

// 16000 Hz needs no resampling, 8000 Hz is raised, and the other rates are lowered.
INSTANTIATE_TEST_SUITE_P(CommonRates, RateConversion,
                         ::testing::Values(8000.0, 16000.0, 22050.0, 44100.0, 48000.0));

TEST(PcmConverter, PiecewiseFeedingGivesTheSameSamplesAsOneBlock) {
  const double rate = 44100;
  const auto signal = testing::sineSamples(1000, rate, 30000);
  const auto whole = testing::makeBuffer(rate, {signal});
  auto oneGo = PcmConverter::make(whole.format(), kMono16k);
  // 65536 frames of room take all of the roughly 30000 * 16000 / 44100 = 10884 output frames.
  const auto expected = convertAll(*oneGo, whole, 1 << 16);

  auto streaming = PcmConverter::make(whole.format(), kMono16k);
  auto piece = PcmBuffer::make(whole.format(), 1234);
  std::size_t fed = 0;
  // The requested count is ignored; up to 1234 frames go out each time through the same buffer, so
  // 30000 frames arrive as 24 full pieces and one of 384, followed by endOfStream.
  const ConverterInputBlock nextPiece = [&](std::size_t,
                                            ConverterInputStatus& status) -> const PcmBuffer* {
    if (fed == signal.size()) {
      status = ConverterInputStatus::endOfStream;
      return static_cast<const PcmBuffer*>(nullptr);
    }
    const std::size_t count = std::min<std::size_t>(1234, signal.size() - fed);
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(fed), count, piece->channelData(0));
    piece->setFrameLength(count);
    fed += count;
    status = ConverterInputStatus::haveData;
    return &*piece;
  };
  // 333-frame outputs force many calls, with piece and output boundaries falling anywhere in the
  // signal.
  auto output = PcmBuffer::make(kMono16k, 333);
  std::vector<float> collected;
  ConversionResult outcome{};
  do {
    outcome = streaming->convert(*output, nextPiece);
    ASSERT_NE(outcome.status, ConverterOutputStatus::error);
    appendFirstChannel(*output, collected);
  } while (outcome.status != ConverterOutputStatus::endOfStream);

  ASSERT_EQ(collected.size(), expected.size());
  // Piecewise output must match the one-block result over every frame, within 1e-6.
  EXPECT_LT(testing::maxDifference(collected, expected, 0, expected.size()), 1e-6f);
}

TEST(PcmConverter, AveragesChannelsAtTheSameRate) {
  // At the same rate only mixing happens: (1 + 0) / 2 = 0.5, (0.5 + 0.5) / 2 = 0.5, (-1 + 1) / 2 =
  // 0.
  const auto stereo = testing::makeBuffer(16000, {{1.0f, 0.5f, -1.0f}, {0.0f, 0.5f, 1.0f}});
  auto converter = PcmConverter::make(stereo.format(), kMono16k);
  ASSERT_TRUE(converter);
  EXPECT_EQ(convertAll(*converter, stereo, 3), (std::vector<float>{0.5f, 0.5f, 0.0f}));
}

TEST(PcmConverter, ReportsInputThatRanDryWithWhatItProducedSoFar) {
  const auto input = testing::makeBuffer(16000, {{0.1f, 0.2f}});
  auto converter = PcmConverter::make(input.format(), kMono16k);
  auto output = PcmBuffer::make(kMono16k, 10);
  const auto outcome =
      converter->convert(*output, handOverOnce(input, ConverterInputStatus::noDataNow));
  EXPECT_EQ(outcome.status, ConverterOutputStatus::inputRanDry);
  EXPECT_EQ(testing::firstChannel(*output), (std::vector<float>{0.1f, 0.2f}));
}

TEST(PcmConverter, RefusesFormatsItCannotServe) {
  const AudioFormat stereo = AudioFormat::standard(44100, 2);
  // Refused: stereo output, a zero input rate, and int16 input samples.
  EXPECT_FALSE(PcmConverter::make(stereo, AudioFormat::standard(16000, 2)));
  EXPECT_FALSE(PcmConverter::make(AudioFormat::standard(0, 1), kMono16k));
  AudioFormat integer = stereo;
  integer.commonFormat = SampleFormat::int16;
  EXPECT_FALSE(PcmConverter::make(integer, kMono16k));

  auto converter = PcmConverter::make(stereo, kMono16k);
  // A converter made for 44100 Hz stereo is handed a 48000 Hz mono buffer, which convert must
  // report as an error.
  const auto wrongInput = testing::makeBuffer(48000, {{0.0f}});
  auto output = PcmBuffer::make(kMono16k, 4);
  EXPECT_EQ(converter->convert(*output, handOverOnce(wrongInput, ConverterInputStatus::endOfStream))
                .status,
            ConverterOutputStatus::error);
}

}  // namespace
}  // namespace hushscribe::audio_io
