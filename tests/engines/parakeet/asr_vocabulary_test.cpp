/*
 * Tests AsrModels::loadVocabulary on a parakeet_vocab.json written into a temporary model folder.
 * It covers the array and object forms, each rejection with its exact message, and files that must
 * be refused without being read. The fixture writes the file and turns a thrown AsrModelsError
 * into a value. It throws logic_error instead when loading succeeds, so that case fails the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/asr_models_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::parakeet {
namespace {

class AsrVocabularyTest : public ::testing::Test {
 protected:
  AsrVocabularyTest() : directory(folder.path() / "parakeet-tdt-0.6b-v3") {
    std::filesystem::create_directories(directory);
  }
  void write(const std::string& text) const {
    std::ofstream(directory / "parakeet_vocab.json") << text;
  }
  AsrModelsError loadingError() const {
    try {
      AsrModels::loadVocabulary(directory, AsrModelVersion::v3);
    } catch (const AsrModelsError& e) {
      return e;
    }
    throw std::logic_error("the vocabulary loaded");
  }

  testing::TemporaryFolder folder;
  std::filesystem::path directory;
};

TEST_F(AsrVocabularyTest, ReadsTheArrayAndTheObjectForm) {
  write(R"(["<unk>", "▁the", "s"])");
  EXPECT_EQ(AsrModels::loadVocabulary(directory, AsrModelVersion::v3),
            (Vocabulary{{0, "<unk>"}, {1, "▁the"}, {2, "s"}}));

  // In the object form, only keys that are non-negative integers become ids. "x" and "-2" are
  // skipped, and the gap up to 8191 is kept as it is.
  write(R"({"0": "<unk>", "1": "a", "x": "skipped", "-2": "no id", "8191": "z"})");
  EXPECT_EQ(AsrModels::loadVocabulary(directory, AsrModelVersion::v3),
            (Vocabulary{{0, "<unk>"}, {1, "a"}, {8191, "z"}}));
}

// A missing file is modelNotFound, while every kind of malformed content is loadingFailed with its
// own message.
TEST_F(AsrVocabularyTest, ReportsAMissingFileUnreadableContentsAndNoTokens) {
  const auto missing = loadingError();
  EXPECT_EQ(missing.errorCase(), AsrModelsError::Case::modelNotFound);
  EXPECT_EQ(std::string(missing.what()), "ASR model 'parakeet_vocab.json' not found at: " +
                                             (directory / "parakeet_vocab.json").string());

  // Without a token every transcript would be empty, as if nothing had been said.
  const std::string noTokens = "Failed to load ASR models: Vocabulary file has no tokens: " +
                               (directory / "parakeet_vocab.json").string();
  struct Case {
    const char* contents;
    std::string description;
  };
  // Non-string values and a top level that is neither array nor object give an unexpected format,
  // and truncated JSON a parsing failure. An object whose keys are all rejected counts as having
  // no tokens, just like an empty container. Here those keys are a word, a fraction, a negative
  // and an eleven-digit number.
  const Case cases[] = {
      {R"({"0": 1})", "Failed to load ASR models: Vocabulary file has unexpected format"},
      {R"([1, 2])", "Failed to load ASR models: Vocabulary file has unexpected format"},
      {R"("text")", "Failed to load ASR models: Vocabulary file has unexpected format"},
      {R"(["a", )", "Failed to load ASR models: Vocabulary parsing failed"},
      {"[]", noTokens},
      {"{}", noTokens},
      {R"({"a": "x", "1.5": "y", "-1": "z", "99999999999": "w"})", noTokens},
  };
  for (const auto& c : cases) {
    write(c.contents);
    const auto error = loadingError();
    EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
    EXPECT_EQ(std::string(error.what()), c.description) << c.contents;
  }
}

// A vocabulary comes from the hub like the models: a pipe put in its place must not hold the load
// forever, and a file far larger than any vocabulary is refused before it is parsed.
TEST_F(AsrVocabularyTest, RefusesAPipeAndAnOversizeFileWithoutReadingThem) {
  const auto path = directory / "parakeet_vocab.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  const Case cases[] = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"oversize",
       [&] {
         std::ofstream(path) << "[\"a\"]";
         // This is one byte past the 16777216-byte limit quoted in the message. resize_file pads
         // the file with zero bytes.
         std::filesystem::resize_file(path, 16 * 1024 * 1024 + 1);
       },
       "the file is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    c.make();
    testing::LogCapture log({"AsrModels"});
    const auto error = loadingError();
    // Both cases give the same public message. The specific cause only appears in the error-level
    // log.
    EXPECT_EQ(std::string(error.what()), "Failed to load ASR models: Vocabulary parsing failed");
    EXPECT_TRUE(log.containsAt(spdlog::level::err, c.cause));
  }
}

}  // namespace
}  // namespace hushscribe::parakeet
