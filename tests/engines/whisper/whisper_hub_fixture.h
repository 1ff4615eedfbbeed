#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engines/whisper/sotterra.h"
#include "engines/whisper/whisper_logging.h"
#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"
#include "tools/model_builders/whisper_models.h"

namespace hushscribe::whisper {

inline constexpr const char* kWhisperRepository = "Corvanta/sotterra-coreml";
inline const char* const kModelNames[] = {"MelSpectrogram", "AudioEncoder", "TextDecoder",
                                          "TextDecoderContextPrefill"};

// The small Whisper model set of the "test" shape (width 64, vocabulary 512: the engine takes it
// for "base"), written once per program.
inline const std::filesystem::path& testModelSet() {
  static const auto written = [] {
    auto folder = std::make_unique<testing::TemporaryFolder>();
    model_builders::writeWhisperModels(folder->path(), model_builders::WhisperShape::named("test"),
                                       model_builders::Precision::f32, 7);
    return folder;
  }();
  return written->path();
}

inline std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A loopback hub serving the engine's model repository with the test model set in the folders
// "openai_whisper-large-v3" and "distil-whisper_distil-large-v3" and the bare folder
// "openai_whisper-tiny" (no models), plus a download base and a tokenizer folder. Engine messages
// are on at debug level while a test runs.
class WhisperHubTest : public ::testing::Test {
 protected:
  WhisperHubTest() {
    Logging::setLogLevel(Logging::LogLevel::debug);
    for (const char* folder : {"openai_whisper-large-v3", "distil-whisper_distil-large-v3"}) {
      addModelFolder(folder);
    }
    hub.addFile(kWhisperRepository, "openai_whisper-tiny/notes.txt", "no models here");
    hub.addFile(kWhisperRepository, "README.md", "not fetched");
  }
  ~WhisperHubTest() override { Logging::setLogLevel(Logging::LogLevel::none); }

  void addModelFolder(const std::string& folder) {
    for (const char* model : kModelNames) {
      const std::string path = std::string(model) + ".mlmodelc/coremldata.bin";
      hub.addFile(kWhisperRepository, folder + "/" + path, fileBytes(testModelSet() / path));
    }
  }

  // A configuration that reaches only the loopback hub and the test's folders.
  SotterraConfig hubConfig(const std::string& model) const {
    return {.model = model,
            .downloadBase = downloads.path(),
            .modelEndpoint = hub.baseURL(),
            .tokenizerFolder = tokenizers.path(),
            .verbose = true,
            .logLevel = Logging::LogLevel::debug};
  }

  std::size_t fileRequests() const {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) {
      count += request.path.find("/resolve/") != std::string::npos;
    }
    return count;
  }

  testing::HubServer hub;
  testing::TemporaryFolder downloads;
  testing::TemporaryFolder tokenizers;
};

}  // namespace hushscribe::whisper
