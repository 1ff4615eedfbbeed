// Runs the built hushscribe-build-models program with command lines it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temporary_folder.h"
#include "tests/tools/program_run.h"

namespace hushscribe {
namespace {

// One refused command line: its case name, the arguments it adds, and the sentence the program
// must print.
struct RefusedLine {
  const char* name;
  std::string arguments;  // after --engine parakeet --size test --out DIR
  std::string complaint;  // standard error's first line after "hushscribe-build-models: "
};

// gtest calls this to name the parameter in failure messages instead of dumping its bytes.
void PrintTo(const RefusedLine& line, std::ostream* os) { *os << line.name; }

class BuildModelsRefuses : public ::testing::TestWithParam<RefusedLine> {};

TEST_P(BuildModelsRefuses, WithASentenceTheUsageAndStatusTwoBeforeWritingAnything) {
  const testing::TemporaryFolder folder;
  // The folder is not created beforehand, so if it exists afterwards the program wrote something.
  const auto out = folder / "models";
  const auto refused =
      testing::runProgram(HUSHSCRIBE_BUILD_MODELS, "--engine parakeet --size test --out " +
                                                       out.string() + " " + GetParam().arguments);
  EXPECT_EQ(refused.exitCode, 2);
  // The usage comes from a run without arguments, so the expectation follows the program's own
  // text.
  const std::string usage = testing::runProgram(HUSHSCRIBE_BUILD_MODELS, "").errors;
  // An exact match: the sentence, a newline, then the usage, and nothing else on standard error.
  EXPECT_EQ(refused.errors, "hushscribe-build-models: " + GetParam().complaint + "\n" + usage);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// 18446744073709551615 is the largest 64-bit unsigned value, so 18446744073709551616 is one past
// it. The name lambda uses each case's name field as its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildModelsRefuses,
    ::testing::Values(
        RefusedLine{"seedNotANumber", "--seed abc",
                    "--seed needs a whole number from 0 to 18446744073709551615, not \"abc\"."},
        RefusedLine{"seedNegative", "--seed -1",
                    "--seed needs a whole number from 0 to 18446744073709551615, not \"-1\"."},
        RefusedLine{"seedWithExponent", "--seed 1e3",
                    "--seed needs a whole number from 0 to 18446744073709551615, not \"1e3\"."},
        RefusedLine{"seedTooLarge", "--seed 18446744073709551616",
                    "--seed needs a whole number from 0 to 18446744073709551615, not "
                    "\"18446744073709551616\"."},
        RefusedLine{"unknownOption", "--sed 4", "unknown option --sed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hushscribe
