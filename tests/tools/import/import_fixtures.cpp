#include "tests/tools/import/import_fixtures.h"

#include <gtest/gtest.h>

#include "tests/tools/program_run.h"

namespace hushscribe::import::testing {

std::filesystem::path checkpointWriter() { return HUSHSCRIBE_CHECKPOINT_WRITER; }

void runCheckpointWriter(const std::string& arguments) {
  const auto run = hushscribe::testing::runProgram(
      std::string(HUSHSCRIBE_TEST_PYTHON) + " " + checkpointWriter().string(), arguments);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
}

}  // namespace hushscribe::import::testing
