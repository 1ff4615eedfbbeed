#include "tests/tools/import/import_fixtures.h"

#include <gtest/gtest.h>

#include "tests/tools/program_run.h"

namespace hushscribe::import::testing {

std::filesystem::path checkpointWriter() { return HUSHSCRIBE_CHECKPOINT_WRITER; }

namespace {

void runWriter(const std::filesystem::path& script, const std::string& arguments) {
  const auto run = hushscribe::testing::runProgram(
      std::string(HUSHSCRIBE_TEST_PYTHON) + " " + script.string(), arguments);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
}

}  // namespace

void runCheckpointWriter(const std::string& arguments) { runWriter(checkpointWriter(), arguments); }

void runWhisperCheckpointWriter(const std::string& arguments) {
  runWriter(checkpointWriter().parent_path() / "whisper_checkpoint.py", arguments);
}

}  // namespace hushscribe::import::testing
