#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engines/runtime/runtime.h"

namespace hushscribe::model_builders::testing {

using Arrays = std::map<std::string, runtime::MultiArray>;

// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the model on named arrays and returns every output by name.
Arrays predict(const runtime::Model& model, Arrays inputs,
               const runtime::PredictionOptions& options = {});

// A copy with its own storage.
runtime::MultiArray copyOf(const runtime::MultiArray& array);

// Largest |a - b| over all elements (same shape).
double largestDifference(const runtime::MultiArray& a, const runtime::MultiArray& b);

}  // namespace hushscribe::model_builders::testing
