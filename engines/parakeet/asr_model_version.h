#pragma once

#include <array>
#include <string>

namespace hushscribe::parakeet {

// The model generations this build can fetch and load.
enum class AsrModelVersion { v3 };

std::string toString(AsrModelVersion version);
int blankId(AsrModelVersion version);
int encoderHiddenSize(AsrModelVersion version);
// Layers of the prediction network's recurrent state.
int decoderLayerCount(AsrModelVersion version);

// Model repositories on the hub.
enum class Repo { parakeet };

Repo repo(AsrModelVersion version);
std::string repositoryName(Repo repo);  // "parakeet-tdt-0.6b-v3-coreml"
std::string remotePath(Repo repo);      // the hub repository id
std::string folderName(Repo repo);      // the local folder: the name without "-coreml"

struct ModelNames {
  struct ASR {
    static constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr const char* encoderFile = "Encoder.mlmodelc";
    static constexpr const char* decoderFile = "Decoder.mlmodelc";
    static constexpr const char* jointFile = "JointDecision.mlmodelc";
    static constexpr const char* vocabularyFile = "parakeet_vocab.json";
    static constexpr std::array<const char*, 4> requiredModels = {preprocessorFile, encoderFile,
                                                                  decoderFile, jointFile};
  };
  // A compiled model folder is complete when it holds this file.
  static constexpr const char* completeModelMarker = "coremldata.bin";
};

}  // namespace hushscribe::parakeet
