/*
 * Writes a scripted decoder and joint model into a temporary folder and loads both, so that
 * decoding tests can dictate every joint answer. The decoder maps each token id to one of five
 * codes. The joint's table holds one entry for each pair of frame code and token code, filled by
 * calling the script.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "engines/runtime/model.h"
#include "tests/support/temporary_folder.h"
#include "tools/tone_model_set.h"

namespace hushscribe::parakeet {

// The highest of the 8193 token ids, and the id blank() answers with.
inline constexpr int kBlank = 8192;

// Scripted decoder and joint models: the joint decides from the frame's code (element 0 of the
// encoder frame) and the code of the last token (100 -> 1, 101 -> 2, 102 -> 3, 7883 -> 4,
// others 0).
class ScriptedDecoding {
 public:
  // Code 0 for every unlisted token, plus one code for each of the four mapped ids.
  static constexpr int kTokenCodes = 5;
  using Script = std::function<tools::JointDecisionEntry(int frameCode, int tokenCode)>;

  ScriptedDecoding(int frameCodes, const Script& script) {
    // One entry per token id from 0 to 8192, all mapping to code 0 except the four set below.
    std::vector<double> codes(8193, 0.0);
    codes[100] = 1;
    codes[101] = 2;
    codes[102] = 3;
    codes[7883] = 4;
    tools::writeScriptedDecoder(folder.path() / "Decoder.mlmodelc", codes);
    std::vector<tools::JointDecisionEntry> table;
    // Frame-major order: frame code f and token code c sit at entry f * 5 + c; for example, frame
    // 1 with token code 2 is entry 7.
    for (int f = 0; f < frameCodes; ++f) {
      for (int c = 0; c < kTokenCodes; ++c) table.push_back(script(f, c));
    }
    // 1024 matches the hidden size that encoderFrames uses by default.
    tools::writeScriptedJoint(folder.path() / "JointDecision.mlmodelc", 1024, kTokenCodes, table);
    decoder = runtime::Model::load(folder.path() / "Decoder.mlmodelc");
    joint = runtime::Model::load(folder.path() / "JointDecision.mlmodelc");
  }

  // A blank with probability 0.99 and duration bin 0.
  static tools::JointDecisionEntry blank() { return {kBlank, 0.99, 0}; }

  testing::TemporaryFolder folder;
  std::unique_ptr<runtime::Model> decoder;
  std::unique_ptr<runtime::Model> joint;
};

}  // namespace hushscribe::parakeet
