#include "engines/common/audio_io/audio_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/engines/common/test_audio.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::audio_io {
namespace {

using testing::SoundFileKind;
using testing::SoundFileLayout;

// Values that 16-bit files store exactly, different on every channel and frame.
float pattern(std::int64_t frame, int channel) {
  return static_cast<float>(((frame * 37 + channel * 1001) % 2000) - 1000) / 32768.0f;
}

class AudioFileFormats : public ::testing::TestWithParam<SoundFileLayout> {};

TEST_P(AudioFileFormats, ReadsEveryChannelAtItsPositionInTheFilesOwnFormat) {
  const auto [kind, rate, channels] = GetParam();
  testing::TemporaryFolder folder;
  const auto path = folder / "sound";
  constexpr std::int64_t kFrames = 10007;
  testing::writeSoundFile(path, kind, rate, channels, kFrames, pattern);

  AudioFile file(path);
  EXPECT_EQ(file.processingFormat(), AudioFormat::standard(rate, channels));
  EXPECT_EQ(file.length(), kFrames);

  auto buffer = PcmBuffer::make(file.processingFormat(), 5000);
  ASSERT_TRUE(buffer);
  file.setFramePosition(6000);
  file.read(*buffer);
  ASSERT_EQ(buffer->frameLength(), 4007u);  // only what is left
  EXPECT_EQ(file.framePosition(), kFrames);
  for (int c = 0; c < channels; ++c) {
    for (std::size_t f = 0; f < buffer->frameLength(); f += 501) {
      EXPECT_EQ(buffer->channelData(c)[f], pattern(6000 + static_cast<std::int64_t>(f), c))
          << "channel " << c << " frame " << f;
    }
  }
  file.read(*buffer);
  EXPECT_EQ(buffer->frameLength(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, AudioFileFormats,
                         ::testing::Values(SoundFileLayout{SoundFileKind::wav16, 16000, 1},
                                           SoundFileLayout{SoundFileKind::wavFloat, 44100, 2},
                                           SoundFileLayout{SoundFileKind::flac, 48000, 6},
                                           SoundFileLayout{SoundFileKind::wav16, 8000, 2}));

TEST(AudioFile, AnEmptyFileHasNoFrames) {
  testing::TemporaryFolder folder;
  testing::writeSoundFile(folder / "empty.wav", SoundFileKind::wav16, 16000, 1, 0, pattern);
  AudioFile file(folder / "empty.wav");
  EXPECT_EQ(file.length(), 0);
  auto buffer = PcmBuffer::make(file.processingFormat(), 16);
  file.read(*buffer);
  EXPECT_EQ(buffer->frameLength(), 0u);
}

TEST(AudioFile, RefusesWhatIsNotASoundFile) {
  testing::TemporaryFolder folder;
  std::ofstream(folder / "notes.wav") << "these are not samples, just text that looks long enough";
  std::ofstream(folder / "zero.wav");
  EXPECT_THROW(AudioFile(folder / "notes.wav"), AudioFileError);
  EXPECT_THROW(AudioFile(folder / "zero.wav"), AudioFileError);
  EXPECT_THROW(AudioFile(folder / "missing.wav"), AudioFileError);
}

TEST(AudioFile, RefusesBuffersThatDoNotFitAndPositionsOutsideTheFile) {
  testing::TemporaryFolder folder;
  testing::writeSoundFile(folder / "s.wav", SoundFileKind::wav16, 16000, 2, 100, pattern);
  AudioFile file(folder / "s.wav");
  auto mono = PcmBuffer::make(AudioFormat::standard(16000, 1), 100);
  auto stereo = PcmBuffer::make(file.processingFormat(), 10);
  EXPECT_THROW(file.read(*mono), AudioFileError);
  EXPECT_THROW(file.read(*stereo, 11), AudioFileError);
  EXPECT_THROW(file.setFramePosition(101), AudioFileError);
  EXPECT_THROW(file.setFramePosition(-1), AudioFileError);
}

}  // namespace
}  // namespace hushscribe::audio_io
