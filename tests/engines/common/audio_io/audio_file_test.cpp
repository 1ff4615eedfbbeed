/*
 * Tests AudioFile, which opens a sound file and reads its frames into PcmBuffers in
 * AudioFormat::standard at the file's own rate and channel count. Each test writes an input into a
 * TemporaryFolder with the shared test_audio helpers, opens it, and checks length, position and
 * samples, or the AudioFileError it throws. Parameterised suites cover several WAV and FLAC
 * layouts and the bounds on rate, channel count and kind of file that opening keeps; other tests
 * cover empty files, headers that overstate their frame count, and buffers or positions that do
 * not fit.
 */
#include "engines/common/audio_io/audio_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <functional>

#include "tests/engines/common/test_audio.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::audio_io {
namespace {

using testing::SoundFileKind;
using testing::SoundFileLayout;

// Values that 16-bit files store exactly, different on every channel and frame.
float pattern(std::int64_t frame, int channel) {
  // The numerator is an integer from -1000 to 999, so dividing by 32768 gives an exact 16-bit
  // sample; frame 1 on channel 0 is (37 - 1000) / 32768 = -963 / 32768.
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
  // From frame 6000, a 10007-frame file has 4007 frames left, fewer than the 5000 the buffer
  // holds, so the read must shorten frameLength and leave the position at the end.
  file.setFramePosition(6000);
  file.read(*buffer);
  ASSERT_EQ(buffer->frameLength(), 4007u);  // only what is left
  EXPECT_EQ(file.framePosition(), kFrames);
  for (int c = 0; c < channels; ++c) {
    // Steps of 501 check frames 0, 501 and so on up to 3507: eight frames on each channel.
    for (std::size_t f = 0; f < buffer->frameLength(); f += 501) {
      EXPECT_EQ(buffer->channelData(c)[f], pattern(6000 + static_cast<std::int64_t>(f), c))
          << "channel " << c << " frame " << f;
    }
  }
  // Reading at the end gives zero frames instead of throwing.
  file.read(*buffer);
  EXPECT_EQ(buffer->frameLength(), 0u);
}

// Covers 16-bit, float and FLAC encodings, 8000 to 48000 Hz and one to six channels.
INSTANTIATE_TEST_SUITE_P(Files, AudioFileFormats,
                         ::testing::Values(SoundFileLayout{SoundFileKind::wav16, 16000, 1},
                                           SoundFileLayout{SoundFileKind::wavFloat, 44100, 2},
                                           SoundFileLayout{SoundFileKind::flac, 48000, 6},
                                           SoundFileLayout{SoundFileKind::wav16, 8000, 2}));

TEST(AudioFile, AnEmptyFileHasNoFrames) {
  testing::TemporaryFolder folder;
  // A valid header with zero frames behind it.
  testing::writeSoundFile(folder / "empty.wav", SoundFileKind::wav16, 16000, 1, 0, pattern);
  AudioFile file(folder / "empty.wav");
  EXPECT_EQ(file.length(), 0);
  auto buffer = PcmBuffer::make(file.processingFormat(), 16);
  file.read(*buffer);
  EXPECT_EQ(buffer->frameLength(), 0u);
}

TEST(AudioFile, RefusesWhatIsNotASoundFile) {
  testing::TemporaryFolder folder;
  // Neither a text file nor a zero-byte file becomes a sound file by its .wav name, and a missing
  // path throws the same error type.
  std::ofstream(folder / "notes.wav") << "these are not samples, just text that looks long enough";
  std::ofstream(folder / "zero.wav");
  EXPECT_THROW(AudioFile(folder / "notes.wav"), AudioFileError);
  EXPECT_THROW(AudioFile(folder / "zero.wav"), AudioFileError);
  EXPECT_THROW(AudioFile(folder / "missing.wav"), AudioFileError);
}

// Sets a 16-bit field of a WAV file's format chunk, `offset` bytes into the chunk's body.
void setWaveFormatField(const std::filesystem::path& path, std::size_t offset,
                        std::uint16_t value) {
  // The whole file is read, then the write goes 8 bytes past the first "fmt " to skip the chunk's
  // id and size; in the standard WAVE format chunk, offset 2 is the channel count and offset 14
  // the bits per sample.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), {}};
  file.seekp(static_cast<std::streamoff>(bytes.find("fmt ") + 8 + offset));
  const std::array<char, 2> little{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  file.write(little.data(), little.size());
}

// One opening case: make creates the input at the given path, and refusal is the expected end of
// the error message.
struct Opening {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  // After "Could not open audio file <path>: "; empty for a file that opens.
  std::string refusal;
};

// Lets the test output print a case by its name.
void PrintTo(const Opening& opening, std::ostream* os) { *os << opening.name; }

// Each input holds 100 frames of 16-bit WAV, so a file that opens must report a length of 100.
std::function<void(const std::filesystem::path&)> wave(int rate, int channels) {
  return [=](const std::filesystem::path& path) {
    testing::writeSoundFile(path, SoundFileKind::wav16, rate, channels, 100, pattern);
  };
}

class AudioFileOpening : public ::testing::TestWithParam<Opening> {};

// Only what costs no more to convert than it holds is opened, and nothing blocks on the way.
TEST_P(AudioFileOpening, OpensSoundFilesWithinBoundsAndSaysWhyItRefusesOthers) {
  testing::TemporaryFolder folder;
  const auto path = folder / "input";
  GetParam().make(path);
  if (GetParam().refusal.empty()) {
    const AudioFile file(path);
    EXPECT_EQ(file.length(), 100);
    return;
  }
  // The whole message is compared, including the path it names.
  try {
    AudioFile file(path);
    ADD_FAILURE() << "opened";
  } catch (const AudioFileError& error) {
    EXPECT_EQ(error.what(),
              "Could not open audio file " + path.string() + ": " + GetParam().refusal);
  }
}

// The cases sit on both sides of each bound: 4000 and 768000 Hz open while 3999 and 768001 do not,
// and 64 channels open while 65 do not. A FIFO with no writer must be refused rather than waited
// on, and the symlink to /dev/zero is judged by what it points to. The last argument names each
// test after its case.
INSTANTIATE_TEST_SUITE_P(
    Files, AudioFileOpening,
    ::testing::Values(
        Opening{"rate4000", wave(4000, 1), ""}, Opening{"rate48000", wave(48000, 2), ""},
        Opening{"rate768000", wave(768000, 1), ""}, Opening{"channels64", wave(16000, 64), ""},
        Opening{"rate1", wave(1, 1), "its sample rate of 1 Hz is outside 4000 to 768000 Hz"},
        Opening{"rate3999", wave(3999, 2),
                "its sample rate of 3999 Hz is outside 4000 to 768000 Hz"},
        Opening{"rate768001", wave(768001, 1),
                "its sample rate of 768001 Hz is outside 4000 to 768000 Hz"},
        Opening{"channels65", wave(16000, 65), "it has 65 channels, more than 64"},
        Opening{"noBitsPerSample",
                [](const auto& path) {
                  wave(16000, 1)(path);
                  // Zero bits per sample.
                  setWaveFormatField(path, 14, 0);
                },
                "File contains data in an unimplemented format."},
        Opening{"noChannels",
                [](const auto& path) {
                  wave(16000, 1)(path);
                  // Zero channels.
                  setWaveFormatField(path, 2, 0);
                },
                "Channel count is zero."},
        Opening{"text", [](const auto& path) { std::ofstream(path) << "words, no samples at all"; },
                "Format not recognised."},
        Opening{"missing", [](const auto&) {}, "No such file or directory"},
        Opening{"folder", [](const auto& path) { std::filesystem::create_directory(path); },
                "it is a folder, not a regular file"},
        Opening{"pipe", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                "it is a pipe, not a regular file"},
        Opening{"device",
                [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
                "it is a device, not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioFile, BelievesNoHeaderThatClaimsMoreFramesThanTheFileHolds) {
  testing::TemporaryFolder folder;
  const auto path = folder / "claims.flac";
  // Zero and 2^36 - 1, the largest count FLAC's 36-bit total-samples field holds; in FLAC, zero
  // means the count is unknown.
  for (const std::uint64_t claimed : {std::uint64_t{0}, (std::uint64_t{1} << 36) - 1}) {
    SCOPED_TRACE(::testing::Message() << "claims " << claimed << " frames");
    // The file is rewritten for each claim, so every patch starts from a fresh 16000-frame file.
    testing::writeSoundFile(path, SoundFileKind::flac, 16000, 1, 16000, pattern);
    testing::claimFlacFrames(path, claimed);

    AudioFile file(path);
    // FLAC can pack a few thousand frames into a byte, never more.
    EXPECT_LE(file.length(), static_cast<std::int64_t>(std::filesystem::file_size(path)) * 8192);
    // Room for 20000 frames, more than the 16000 stored, so the read shows how many the file
    // really gives.
    auto buffer = PcmBuffer::make(file.processingFormat(), 20000);
    file.read(*buffer);
    EXPECT_EQ(buffer->frameLength(), 16000u) << "what the file holds, all of it";
  }
}

TEST(AudioFile, RefusesBuffersThatDoNotFitAndPositionsOutsideTheFile) {
  testing::TemporaryFolder folder;
  testing::writeSoundFile(folder / "s.wav", SoundFileKind::wav16, 16000, 2, 100, pattern);
  AudioFile file(folder / "s.wav");
  auto mono = PcmBuffer::make(AudioFormat::standard(16000, 1), 100);
  auto stereo = PcmBuffer::make(file.processingFormat(), 10);
  // A mono buffer does not match the file's two channels.
  EXPECT_THROW(file.read(*mono), AudioFileError);
  // Asks for 11 frames from a buffer that holds 10.
  EXPECT_THROW(file.read(*stereo, 11), AudioFileError);
  // Frame 101 is one past the end of this 100-frame file.
  EXPECT_THROW(file.setFramePosition(101), AudioFileError);
  EXPECT_THROW(file.setFramePosition(-1), AudioFileError);
}

}  // namespace
}  // namespace hushscribe::audio_io
