#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/hub_server.h"
#include "tests/support/temporary_folder.h"
#include "tools/whisper_scripted_model_set.h"

namespace hushscribe::testing {

// A loopback hub serving the scripted Whisper model set as the "tiny" folder of the Whisper
// engine's repository, and the folder it was written to.
class WhisperScriptedHub {
 public:
  static constexpr const char* kRepository = "Corvanta/sotterra-coreml";
  static constexpr const char* kFolder = "openai_whisper-tiny";

  WhisperScriptedHub() {
    tools::writeWhisperScriptedModelSet(models.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models.path())) {
      if (entry.is_directory()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      hub.addFile(
          kRepository,
          std::string(kFolder) + "/" + entry.path().lexically_relative(models.path()).string(),
          std::string{std::istreambuf_iterator<char>(in), {}});
    }
  }

  // The sentence the set says once per window, `times` times.
  static std::string sentences(int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
      if (i > 0) text += ' ';
      text += tools::kWhisperSentence;
    }
    return text;
  }

  TemporaryFolder models;
  HubServer hub;
};

}  // namespace hushscribe::testing
