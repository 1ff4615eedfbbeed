#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engines/parakeet/asr_models.h"
#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"
#include "tools/tone_model_set.h"

namespace hushscribe::parakeet {

inline constexpr const char* kParakeetRepository = "Brinefold/parakeet-tdt-0.6b-v3-coreml";
inline constexpr const char* kToken = "hf_fixture_token_0123";

// A loopback hub serving a small Parakeet repository (model folders holding the tone model set's
// models and a few other files, the vocabulary, root-level JSON and text files, and files that
// must not be fetched), the engine's cache folder, and the runtime's model loader recording what
// it was asked to load. Downloads reach the hub through sources(), with kToken.
class ParakeetHubTest : public ::testing::Test {
 protected:
  struct LoadCall {
    std::string model;
    ModelConfiguration configuration;
    bool operator==(const LoadCall&) const = default;
  };

  // A load as the download utilities ask for it with the default configuration's other values.
  static LoadCall call(const std::string& model, ComputeUnits units) {
    return {model, {.computeUnits = units, .allowLowPrecisionAccumulationOnGPU = true}};
  }

  ParakeetHubTest() : directory(cache.path() / "Models" / "parakeet-tdt-0.6b-v3") {
    for (const char* model : ModelNames::ASR::requiredModels) {
      const std::string folder = model;
      hub.addFile(kParakeetRepository, folder + "/coremldata.bin", modelFile(folder));
      hub.addFile(kParakeetRepository, folder + "/model.mil", "graph of " + folder);
      hub.addFile(kParakeetRepository, folder + "/weights/weight.bin", "weights of " + folder);
    }
    hub.addFile(kParakeetRepository, "parakeet_vocab.json", R"(["<unk>", "▁a", "b"])");
    hub.addFile(kParakeetRepository, "config.json", "{}");
    hub.addFile(kParakeetRepository, "notes.txt", "");
    hub.addFile(kParakeetRepository, "README.md", "not fetched");
    hub.addFile(kParakeetRepository, "extra/readme.txt", "not fetched either");
  }
  hub::HubAccess access() const { return {hub.baseURL(), kToken}; }
  ModelSources sources() { return {access(), loader(), FolderOwnership::engineCache}; }

  ModelLoader loader() {
    return [this](const std::filesystem::path& folder, const ModelConfiguration& configuration) {
      calls.push_back({folder.filename().string(), configuration});
      if (refuse && refuse(folder.filename().string())) {
        throw std::runtime_error("The runtime refused " + folder.filename().string());
      }
      return runtimeModelLoader()(folder, configuration);
    };
  }

  // The bytes of the tone model set's model in `folder`; the set is written once per program.
  static std::string modelFile(const std::string& folder) {
    static const auto toneModels = [] {
      auto written = std::make_unique<testing::TemporaryFolder>();
      tools::writeToneModelSet(written->path());
      return written;
    }();
    std::ifstream in(toneModels->path() / folder / "coremldata.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path download(bool force = false,
                                 const DownloadUtils::ProgressHandler& progress = {}) {
    return AsrModels::download(directory, force, AsrModelVersion::v3, progress, sources());
  }

  std::size_t fileRequests() const {
    std::size_t count = 0;
    for (const auto& request : hub.requests())
      count += request.path.find("/resolve/") != std::string::npos;
    return count;
  }

  // Every file below the folder, relative to it.
  static std::set<std::string> filesBelow(const std::filesystem::path& folder) {
    std::set<std::string> files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      // The weights a load packs are kept beside the model: made here, not downloaded.
      if (entry.path().filename().string().starts_with(".packed-weights-")) continue;
      if (!entry.is_directory()) files.insert(entry.path().lexically_relative(folder).string());
    }
    return files;
  }

  static std::set<std::string> expectedRepositoryFiles() {
    std::set<std::string> files = {"parakeet_vocab.json", "config.json", "notes.txt"};
    for (const char* model : ModelNames::ASR::requiredModels) {
      for (const char* file : {"/coremldata.bin", "/model.mil", "/weights/weight.bin"}) {
        files.insert(std::string(model) + file);
      }
    }
    return files;
  }

  testing::HubServer hub;
  testing::TemporaryFolder cache;
  std::filesystem::path directory;
  std::vector<LoadCall> calls;
  std::function<bool(const std::string& model)> refuse;
};

}  // namespace hushscribe::parakeet
