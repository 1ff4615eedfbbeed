/*
 * Writes the tone model set into a temporary folder once per test program, loads it as v3
 * AsrModels, and shares the result read-only with every test that calls shared().
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engines/parakeet/asr_models.h"
#include "tests/support/temporary_folder.h"
#include "tools/tone_model_set.h"

namespace hushscribe::parakeet {

// The tone model set written once per test program and loaded through AsrModels::load.
class ToneModels {
 public:
  static const ToneModels& shared() {
    // A function-local static: built on the first call and kept until the program exits.
    static const ToneModels models;
    return models;
  }

  std::filesystem::path directory() const {
    return folder_.path() / "Models" / "parakeet-tdt-0.6b-v3";
  }
  const AsrModels& models() const { return models_; }

 private:
  // The files must be written before AsrModels::load reads the same directory.
  ToneModels() {
    tools::writeToneModelSet(directory());
    models_ = AsrModels::load(directory(), std::nullopt, AsrModelVersion::v3);
  }

  testing::TemporaryFolder folder_;
  AsrModels models_;
};

}  // namespace hushscribe::parakeet
