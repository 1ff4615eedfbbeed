/*
 * Tests AudioSourceFactory::makeDiskBackedSource, which converts a sound file to mono float
 * samples at a target rate. It writes them to a raw file in a streaming folder under
 * XDG_CACHE_HOME and serves them through an AudioSampleSource until cleanup deletes the file. The
 * fixture points XDG_CACHE_HOME at a temporary folder so that leftovers() shows what the factory
 * left behind. Tests compare streamed samples with AudioConverter's in-memory result, check file
 * naming, permissions and cleanup after failures, and check how the factory handles false header
 * claims, stale files and an open folder. The last test checks the bounds handling of
 * ArrayAudioSampleSource::copySamples.
 */
#include "engines/parakeet/audio_source_factory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "engines/common/audio_io/audio_file.h"
#include "engines/common/files/temporary_files.h"
#include "engines/parakeet/audio_converter.h"
#include "tests/engines/common/test_audio.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::parakeet {
namespace {

using testing::SoundFileKind;
using testing::SoundFileLayout;

// Copies the whole source, from offset 0, into a vector sized by sampleCount.
std::vector<float> allSamples(const AudioSampleSource& source) {
  std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
  source.copySamples(samples.data(), 0, source.sampleCount());
  return samples;
}

// Streaming conversions write into a cache folder of the test's own, so leftovers show.
class AudioSourceFactoryTest : public ::testing::Test {
 protected:
  // What the streaming folder holds; nothing before it was made.
  std::vector<std::filesystem::path> leftovers() const {
    std::vector<std::filesystem::path> found;
    if (!std::filesystem::exists(streamingFolder_)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(streamingFolder_)) {
      found.push_back(entry.path());
    }
    return found;
  }

  testing::TemporaryFolder cache_;
  testing::TemporaryFolder input_;
  // Declared before factory_, so the variable is already set when the factory is built and
  // whenever it converts. The destructor restores it after the factory is gone.
  testing::ScopedEnvironment env_{"XDG_CACHE_HOME", cache_.path().string()};
  // The folder the tests expect streaming files in, under the test's own cache.
  std::filesystem::path streamingFolder_ = cache_ / "hushscribe" / "tmp";
  AudioSourceFactory factory_;
};

TEST_F(AudioSourceFactoryTest, StreamsTheSameSamplesAsTheInMemoryRoad) {
  // These layouts cover rates above, at and below 16 kHz with one, two or six channels.
  for (const auto& [kind, rate, channels] : {SoundFileLayout{SoundFileKind::wav16, 48000, 2},
                                             SoundFileLayout{SoundFileKind::flac, 44100, 1},
                                             SoundFileLayout{SoundFileKind::wavFloat, 22050, 6},
                                             SoundFileLayout{SoundFileKind::wav16, 8000, 2}}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz x " << channels);
    const auto path = input_ / "long";
    // Several 16 384-frame passes and a partial last one.
    testing::writeSoundFile(path, kind, rate, channels, 3 * rate + 1234, testing::sine(440, rate));

    const std::vector<float> inMemory = AudioConverter().resampleAudioFile(path);
    const auto source = factory_.makeDiskBackedSource(path, 16000);
    const std::vector<float> streamed = allSamples(*source);

    // Lengths may differ by one sample, and values must agree within 2e-3 over the shared length.
    ASSERT_NEAR(static_cast<double>(streamed.size()), static_cast<double>(inMemory.size()), 1.0);
    EXPECT_LT(
        testing::maxDifference(streamed, inMemory, 0, std::min(streamed.size(), inMemory.size())),
        2e-3f);
    // Cleaning up each source lets the final check expect an empty folder.
    source->cleanup();
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AudioSourceFactoryTest, KeepsSamplesInAPrivateRawFileUntilCleanup) {
  const auto path = input_ / "in.wav";
  // frame / 32768 is exact in float, so samples can be compared for equality after the round trip
  // through the file.
  const auto ramp = [](std::int64_t frame, int) { return static_cast<float>(frame) / 32768.0f; };
  testing::writeSoundFile(path, SoundFileKind::wavFloat, 16000, 1, 20000, ramp);

  testing::LogCapture log({"AudioSourceFactory"});
  const auto source = factory_.makeDiskBackedSource(path, 16000);
  EXPECT_TRUE(log.contains("Streaming conversion 16000Hz×1ch → 16000Hz×1ch"));
  // 20000 float samples at 4 bytes each are 80000 bytes.
  EXPECT_TRUE(log.contains("Streaming audio temp file size=80000 bytes"));
  EXPECT_TRUE(log.contains("Streaming audio total samples=20000"));
  EXPECT_FALSE(log.contains("mismatch"));
  const auto file = source->fileURL();
  EXPECT_EQ(file.parent_path(), streamingFolder_)
      << "on disk, not in the memory-backed runtime folder";
  EXPECT_TRUE(file.filename().string().starts_with("tidewell-streaming-"));
  EXPECT_EQ(file.extension(), ".raw");
  EXPECT_EQ(std::filesystem::file_size(file), 20000u * 4);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The file must be readable and writable by its owner only, and the folder must be closed to
  // everyone but its owner.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(streamingFolder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_EQ(source->sampleCount(), 20000);
  const auto samples = allSamples(*source);
  for (std::size_t i = 0; i < samples.size(); i += 997) {
    EXPECT_EQ(samples[i], ramp(static_cast<std::int64_t>(i), 0));
  }
  source->cleanup();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(source->sampleCount(), 20000);  // still mapped
  source->cleanup();                        // a second time is harmless
}

TEST_F(AudioSourceFactoryTest, AnEmptyFileGivesAnEmptySource) {
  testing::writeSoundFile(input_ / "empty.wav", SoundFileKind::wav16, 44100, 2, 0,
                          testing::sine(1, 1));
  const auto source = factory_.makeDiskBackedSource(input_ / "empty.wav", 16000);
  EXPECT_EQ(source->sampleCount(), 0);
  // copySamples on an empty source writes nothing, so the 7 stays.
  float untouched = 7;
  source->copySamples(&untouched, 0, 1);
  EXPECT_EQ(untouched, 7);
  source->cleanup();
  EXPECT_TRUE(leftovers().empty());
}

// Neither road sizes anything by a header's claim: both deliver the second the file holds, and
// the streaming file holds that second and no more.
TEST_F(AudioSourceFactoryTest, AHeaderClaimingMoreThanTheFileHoldsCostsOnlyWhatItHolds) {
  const auto path = input_ / "claims.flac";
  for (const int rate : {16000, 44100}) {
    // One claim is 0 frames and the other 2^36 − 1, far beyond the one second actually written.
    for (const std::uint64_t claimed : {std::uint64_t{0}, (std::uint64_t{1} << 36) - 1}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, claims " << claimed << " frames");
      testing::writeSoundFile(path, SoundFileKind::flac, rate, 1, rate, testing::sine(440, rate));
      testing::claimFlacFrames(path, claimed);

      EXPECT_NEAR(static_cast<double>(AudioConverter().resampleAudioFile(path).size()), 16000.0,
                  1.0);
      const auto source = factory_.makeDiskBackedSource(path, 16000);
      EXPECT_NEAR(static_cast<double>(source->sampleCount()), 16000.0, 1.0);
      // The raw file holds exactly sampleCount floats, about 16000 × 4 = 64000 bytes, whatever the
      // header claimed.
      EXPECT_EQ(std::filesystem::file_size(source->fileURL()),
                static_cast<std::uintmax_t>(source->sampleCount()) * 4);
      source->cleanup();
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AudioSourceFactoryTest, LeavesNoTemporaryFileBehindWhenItFails) {
  testing::writeSoundFile(input_ / "in.wav", SoundFileKind::wav16, 44100, 2, 5000,
                          testing::sine(440, 44100));
  std::ofstream(input_ / "text.wav") << "plain words, no samples in here whatsoever";

  try {
    // A target rate of 0 fails when the converter is created. The message describes the source as
    // 2 channels at 44100 Hz in non-interleaved Float32.
    factory_.makeDiskBackedSource(input_ / "in.wav", 0);
    ADD_FAILURE() << "a target rate of 0 converted";
  } catch (const AudioSourceError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Processing failed: Unsupported audio format 2 ch, 44100 Hz, Float32, "
              "non-interleaved; failed to create converter");
  }
  EXPECT_THROW(factory_.makeDiskBackedSource(input_ / "text.wav", 16000), audio_io::AudioFileError);
  // An hour at 1 Hz would be 230 MB of samples at 16 kHz: refused before anything is written.
  testing::writeSoundFile(input_ / "slow.wav", SoundFileKind::wav16, 1, 1, 3600,
                          testing::sine(0.1, 1));
  EXPECT_THROW(factory_.makeDiskBackedSource(input_ / "slow.wav", 16000), audio_io::AudioFileError);

  // A file that goes bad part way through fails after passes were already written.
  const auto damaged = input_ / "damaged.flac";
  testing::writeSoundFile(damaged, SoundFileKind::flac, 44100, 2, 3 * 44100,
                          [](std::int64_t frame, int channel) {
                            return static_cast<float>((frame * 7919 + channel) % 13) / 26.0f;
                          });
  // damageMiddle breaks the file partway through, so the read fails after some passes were already
  // written to the temporary file.
  testing::damageMiddle(damaged);
  try {
    factory_.makeDiskBackedSource(damaged, 16000);
    ADD_FAILURE() << "a damaged file converted";
  } catch (const AudioSourceError& error) {
    EXPECT_TRUE(
        std::string(error.what()).starts_with("Processing failed: Failed while reading audio: "))
        << error.what();
  }
  // None of the failures above may leave a temporary file, not even the one that failed after
  // partial writes.
  EXPECT_TRUE(leftovers().empty());
}

// Its first conversion into a folder deletes what interrupted runs left there, and nothing else.
TEST_F(AudioSourceFactoryTest, FirstSweepsStaleStreamingFilesButNoLiveOneNorOtherNames) {
  testing::writeSoundFile(input_ / "in.wav", SoundFileKind::wav16, 16000, 1, 5000,
                          testing::sine(440, 16000));
  std::filesystem::create_directories(streamingFolder_);
  std::filesystem::permissions(streamingFolder_, std::filesystem::perms::owner_all);
  // stale has the streaming prefix and no lock, so it must be deleted. live matches the same
  // pattern but is held under an exclusive flock below.
  const std::string stale = "tidewell-streaming-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.raw";
  const std::string live = "tidewell-streaming-0B5B3C9E-1D2A-4F6B-8C7D-9E0F1A2B3C4D.raw";
  // These names differ from stale only in letter case, an added .part, missing hyphens or a middle
  // that is not a UUID, or they are unrelated. All must survive the sweep.
  const std::vector<std::string> others = {
      "tidewell-streaming-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.raw",
      "tidewell-streaming-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.raw.part",
      "tidewell-streaming-E621E1F8C36C495A93FC0C247A3E6E5F.raw", "tidewell-streaming-notes.raw",
      "recording.wav"};
  for (const auto& name : others) std::ofstream(streamingFolder_ / name) << "someone's";
  std::ofstream(streamingFolder_ / stale) << "left by a run that was killed";
  std::ofstream(streamingFolder_ / live) << "another process is converting into this";
  // The lock is held while the factory runs, marking the live file as in use by another process.
  const files::UniqueFd held(::open((streamingFolder_ / live).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  // The first conversion sweeps the folder. Its own file is cleaned up at once, so only names that
  // were already there remain.
  factory_.makeDiskBackedSource(input_ / "in.wav", 16000)->cleanup();

  std::set<std::string> names;
  for (const auto& path : leftovers()) names.insert(path.filename().string());
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert(live);
  EXPECT_EQ(names, expected);
}

TEST_F(AudioSourceFactoryTest, RefusesAStreamingFolderOthersCouldEnter) {
  testing::writeSoundFile(input_ / "in.wav", SoundFileKind::wav16, 16000, 1, 5000,
                          testing::sine(440, 16000));
  std::filesystem::create_directories(streamingFolder_);
  // With perms::all anyone can enter the folder. The factory must refuse to write there and must
  // create nothing.
  std::filesystem::permissions(streamingFolder_, std::filesystem::perms::all);
  try {
    factory_.makeDiskBackedSource(input_ / "in.wav", 16000);
    ADD_FAILURE() << "converted into a folder open to everyone";
  } catch (const AudioSourceError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Processing failed: Failed to create temporary audio buffer at " +
                  streamingFolder_.string());
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST(AudioSampleSource, CopiesOnlyWhatLiesInsideTheSamples) {
  const ArrayAudioSampleSource source({1, 2, 3, 4, 5});
  struct Case {
    std::int64_t offset;
    std::int64_t count;
    std::vector<float> expected;  // destination of 4 zero-filled floats
  };
  // Parts outside the five samples are clipped. Offset 3 with count 4 copies only 4 and 5, and
  // offset -2 with count 2 fills the first two slots with 1 and 2. A count of zero or less, or an
  // offset at or past 5, copies nothing.
  for (const auto& [offset, count, expected] : {
           Case{0, 4, {1, 2, 3, 4}},
           Case{3, 4, {4, 5, 0, 0}},
           Case{-2, 2, {1, 2, 0, 0}},
           Case{5, 4, {0, 0, 0, 0}},
           Case{9, 4, {0, 0, 0, 0}},
           Case{1, 0, {0, 0, 0, 0}},
           Case{1, -3, {0, 0, 0, 0}},
       }) {
    std::vector<float> destination(4, 0.0f);
    source.copySamples(destination.data(), offset, count);
    EXPECT_EQ(destination, expected) << "offset " << offset << " count " << count;
  }
  // An empty source leaves the destination untouched even when one sample is requested.
  const ArrayAudioSampleSource empty({});
  float untouched = 0;
  empty.copySamples(&untouched, 0, 1);
  EXPECT_EQ(untouched, 0);
}

}  // namespace
}  // namespace hushscribe::parakeet
