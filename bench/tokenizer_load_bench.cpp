// Loading a tokenizer of Whisper's size: 50,000 vocabulary entries built by 50,000 merges plus
// 1,600 added tokens, written as "tokenizer.json" into a temporary folder. Prints the min and
// median load time of several repetitions, next to the time this machine takes merely to read
// and parse the same file as JSON in the same run (the floor no loader can beat).
//
//   tokenizer_load_bench [--repetitions N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/machine_peak.h"
#include "engines/common/tokenizer/bpe_tokenizer.h"

namespace hushscribe::bench {
namespace {

namespace fs = std::filesystem;

// Byte-level spelling of a byte: printable Latin-1 bytes stand for themselves, the rest follow
// U+0100 in byte order.
std::string byteSymbol(unsigned byte) {
  const auto printable = [](unsigned b) {
    return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
  };
  char32_t c = byte;
  if (!printable(byte)) {
    c = 0x100;
    for (unsigned b = 0; b < byte; ++b) c += !printable(b);
  }
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// A vocabulary grown by merging random pairs of earlier tokens, shorter ones more often, as BPE
// training does.
std::string whisperSizedTokenizer() {
  constexpr int kMerges = 50000;
  std::mt19937 random(7);
  std::vector<std::string> tokens;
  std::unordered_set<std::string> known;
  nlohmann::json vocabulary = nlohmann::json::object();
  nlohmann::json merges = nlohmann::json::array();
  const auto add = [&](const std::string& text) {
    vocabulary[text] = tokens.size();
    tokens.push_back(text);
    known.insert(text);
  };
  for (unsigned byte = 0; byte < 256; ++byte) add(byteSymbol(byte));
  std::geometric_distribution<std::size_t> earliness(0.0005);
  while (merges.size() < kMerges) {
    const auto pick = [&] { return tokens[earliness(random) % tokens.size()]; };
    const std::string left = pick();
    const std::string right = pick();
    if (known.count(left + right) != 0) continue;
    add(left + right);
    merges.push_back(left + " " + right);
  }
  nlohmann::json added = nlohmann::json::array();
  for (int i = 0; i < 1600; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "<|%d.%02d|>", i / 50, (i % 50) * 2);
    added.push_back({{"id", tokens.size() + static_cast<std::size_t>(i)},
                     {"content", text},
                     {"special", true}});
  }
  return nlohmann::json{{"added_tokens", added},
                        {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
                        {"model", {{"type", "BPE"}, {"vocab", vocabulary}, {"merges", merges}}}}
      .dump();
}

// Milliseconds of wall-clock and of CPU time: on a shared machine the CPU time is the steadier.
struct Timing {
  double minimum, median, cpuMinimum;
};

Timing repeat(int repetitions, const std::function<void()>& body) {
  std::vector<double> times;
  std::vector<double> cpuTimes;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    body();
    cpuTimes.push_back(1000 * (processCpuSeconds() - cpuStart));
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2],
          *std::min_element(cpuTimes.begin(), cpuTimes.end())};
}

int run(int repetitions) {
  const fs::path folder =
      fs::temp_directory_path() / ("hushscribe-tokenizer-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string content = whisperSizedTokenizer();
  std::ofstream(folder / "tokenizer.json") << content;

  std::size_t tokens = 0;
  const Timing load = repeat(repetitions, [&] {
    tokens = tokenizer::BpeTokenizer::loadFromFolder(folder)->vocabularySize();
  });
  std::size_t parsedMembers = 0;  // used, so the parse is not optimised away
  const Timing parse = repeat(repetitions, [&] {
    std::ifstream stream(folder / "tokenizer.json", std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    parsedMembers = nlohmann::json::parse(text.str()).size();
  });
  fs::remove_all(folder);
  std::printf("tokenizer file: %.1f MiB, %zu tokens, %zu top-level members\n",
              static_cast<double>(content.size()) / (1 << 20), tokens, parsedMembers);
  std::printf("load:            min %7.1f ms  median %7.1f ms  CPU min %7.1f ms\n", load.minimum,
              load.median, load.cpuMinimum);
  std::printf(
      "read+parse JSON: min %7.1f ms  median %7.1f ms  CPU min %7.1f ms  (load / floor: %.2f)\n",
      parse.minimum, parse.median, parse.cpuMinimum, load.cpuMinimum / parse.cpuMinimum);
  return 0;
}

}  // namespace
}  // namespace hushscribe::bench

int main(int argc, char** argv) {
  int repetitions = 7;
  if (argc == 3 && std::string(argv[1]) == "--repetitions") repetitions = std::atoi(argv[2]);
  return hushscribe::bench::run(std::max(repetitions, 1));
}
