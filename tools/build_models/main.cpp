// hushscribe-build-models: writes a complete model repository folder with random weights, in the
// layout the engines download, for tests, benchmarks and trying the engines without real weights.
//
//   hushscribe-build-models --engine parakeet|whisper --size SIZE
//                           --precision f32|f16|bf16|int8 --out DIR [--seed N]
// Parakeet sizes: v3, v3-test, test. Whisper sizes: tiny, base, small, large-v3, test.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "tools/cli_arguments.h"
#include "tools/model_builders/parakeet_models.h"
#include "tools/model_builders/whisper_models.h"

namespace {

constexpr const char* kUsage =
    "usage: hushscribe-build-models --engine parakeet|whisper --size SIZE "
    "--precision f32|f16|bf16|int8 --out DIR [--seed N]\n"
    "  Parakeet sizes: v3, v3-test, test. Whisper sizes: tiny, base, small, large-v3, test.\n";

// A command line that is not understood: said in a sentence, then the usage, exit status 2.
int usageError(const std::string& sentence) {
  std::fprintf(stderr, "hushscribe-build-models: %s\n%s", sentence.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hushscribe::model_builders;
  std::map<std::string, std::string> options{{"--precision", "f32"}, {"--seed", "1"}};
  const std::set<std::string> known{"--engine", "--size", "--precision", "--out", "--seed"};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!known.contains(argv[i])) return usageError(std::string("unknown option ") + argv[i]);
    options[argv[i]] = argv[i + 1];
  }
  if (argc % 2 == 0 || !options.contains("--engine") || !options.contains("--size") ||
      !options.contains("--out")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const auto seed = hushscribe::cli::parseNumber<std::uint64_t>(options["--seed"]);
  if (!seed) {
    return usageError("--seed needs a whole number from 0 to " +
                      std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", not \"" +
                      options["--seed"] + "\".");
  }
  try {
    const Precision precision = parsePrecision(options["--precision"]);
    const std::string& engine = options["--engine"];
    const std::string& size = options["--size"];
    if (engine == "parakeet") {
      if (size != "v3" && size != "test") throw std::invalid_argument("unknown Parakeet size");
      writeParakeetModels(options["--out"],
                          size == "v3" ? ParakeetShape::v3() : ParakeetShape::test(), precision,
                          *seed);
    } else if (engine == "whisper") {
      writeWhisperModels(options["--out"], WhisperShape::named(size), precision, *seed);
    } else {
      throw std::invalid_argument("unknown engine \"" + engine + "\"");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hushscribe-build-models: %s\n%s", error.what(), kUsage);
    return 1;
  }
  return 0;
}
