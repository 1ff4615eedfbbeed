/*
 * Imports a Parakeet .nemo archive into a repository folder. The archive is read and every tensor
 * is checked through ParakeetCheckpoint before any model is written. The four models are then
 * built from one weight supply into a staging folder, and the vocabulary is written as JSON. Only
 * after that is the staging folder committed over the destination, and any exception before the
 * commit unwinds the StagedFolder, which deletes the partial folder.
 */
#include "tools/import/parakeet_import.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "tools/import/nemo_archive.h"
#include "tools/import/parakeet_checkpoint.h"
#include "tools/import/staged_folder.h"
#include "tools/model_builders/parakeet_models.h"

namespace hushscribe::import {

void importParakeet(const std::filesystem::path& nemoFile,
                    const std::filesystem::path& repositoryFolder,
                    model_builders::Precision precision, const ImportProgress& progress) {
  const auto say = [&](const std::string& line) {
    if (progress) progress(line);
  };
  StagedFolder staged(repositoryFolder);
  say("Reading " + nemoFile.string());
  const NemoArchive archive(nemoFile, staged.path());
  ParakeetCheckpoint checkpoint(archive);
  const auto& s = checkpoint.shape();
  say("Checked " + std::to_string(checkpoint.tensorCount()) +
      " tensors: " + std::to_string(s.layers) + " layers of width " + std::to_string(s.modelWidth) +
      ", " + std::to_string(s.vocabulary) + " tokens");
  const auto supply = model_builders::WeightSupply::from(checkpoint);
  const auto& folder = staged.path();
  say("Writing Preprocessor.mlmodelc");
  model_builders::writeParakeetPreprocessor(folder / "Preprocessor.mlmodelc", s, supply);
  say("Writing Encoder.mlmodelc");
  model_builders::writeParakeetEncoder(folder / "Encoder.mlmodelc", s, precision, supply);
  say("Writing Decoder.mlmodelc");
  model_builders::writeParakeetDecoder(folder / "Decoder.mlmodelc", s, precision, supply);
  say("Writing JointDecision.mlmodelc");
  model_builders::writeParakeetJoint(folder / "JointDecision.mlmodelc", s, precision, supply);
  nlohmann::json vocabulary = nlohmann::json::object();
  const auto pieces = checkpoint.vocabulary();
  // Keys are the decimal ids as strings, so a vocabulary of three pieces gives {"0": …, "1": …,
  // "2": …}.
  for (std::size_t id = 0; id < pieces.size(); ++id) vocabulary[std::to_string(id)] = pieces[id];
  std::ofstream out(folder / "parakeet_vocab.json");
  out << vocabulary.dump();
  // Closing flushes the buffer, so a write that fails only on flush still sets the failure state
  // tested on the next line.
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + (folder / "parakeet_vocab.json").string());
  staged.commit();
  say("Imported into " + repositoryFolder.string());
}

}  // namespace hushscribe::import
