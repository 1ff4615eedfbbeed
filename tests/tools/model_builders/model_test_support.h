#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engines/runtime/runtime.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::model_builders::testing {

using Arrays = std::map<std::string, runtime::MultiArray>;

// Folders of a test's own, removed with the object.
using hushscribe::testing::TemporaryFolder;

// Runs the model on named arrays and returns every output by name.
Arrays predict(const runtime::Model& model, Arrays inputs,
               const runtime::PredictionOptions& options = {});

// A copy with its own storage.
runtime::MultiArray copyOf(const runtime::MultiArray& array);

// Largest |a - b| over all elements (same shape).
double largestDifference(const runtime::MultiArray& a, const runtime::MultiArray& b);

}  // namespace hushscribe::model_builders::testing
