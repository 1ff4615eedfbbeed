// The packed weights a load keeps beside its model: a later load uses them and predicts exactly
// what packing afresh predicts; a file made from another model or for another CPU, oneDNN or
// packing, or damaged, is never used and is made again; a folder that takes no file still loads;
// loads racing to write the file leave one whole file.
#include "engines/runtime/packed_weights_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/format/model_file.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/model.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::runtime {
namespace {

namespace fs = std::filesystem;
using Outputs = std::map<std::string, std::vector<float>>;
using Bytes = std::vector<char>;

constexpr std::int64_t kRows = 8, kInputs = 48, kOutputs = 40;

std::vector<double> wave(std::size_t count, double step) {
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = 0.5 * std::sin(step * static_cast<double>(i));
  return values;
}

// A product of each arithmetic the packing has: float32, bfloat16 and int8 weights, with biases.
void writeModel(const fs::path& folder) {
  GraphBuilder g;
  const auto x = g.input("x", DataType::float32, {kRows, kInputs});
  const auto bias = g.constant("bias", {kOutputs}, wave(kOutputs, 0.3));
  const auto wide = g.constant("wide", {kOutputs, kInputs}, wave(kOutputs * kInputs, 0.11));
  std::vector<std::uint16_t> halves(kOutputs * kInputs);
  std::vector<std::int8_t> narrow(kOutputs * kInputs);
  for (std::size_t i = 0; i < halves.size(); ++i) {
    halves[i] = floatToBfloat16(static_cast<float>(std::cos(0.07 * static_cast<double>(i))));
    narrow[i] = static_cast<std::int8_t>(static_cast<int>(i * 37 % 255) - 127);
  }
  const auto brain = g.constant("brain", DataType::bfloat16, {kOutputs, kInputs},
                                std::as_bytes(std::span(halves)));
  const auto quantized = g.constant("quantized", DataType::int8, {kOutputs, kInputs},
                                    std::as_bytes(std::span(narrow)));
  const auto scales = g.constant("scales", {kOutputs}, wave(kOutputs, 0.05));
  g.output("f32", g.linear(x, wide, bias));
  g.output("bf16", g.linear(x, brain, bias));
  g.output("int8", g.quantizedLinear(x, quantized, scales, bias));
  format::writeModelFile(folder, g.graph(), g.weights());
}

Outputs loadAndPredict(const fs::path& folder) {
  const auto model = Model::load(folder);
  model->finishKeepingPackedWeights();
  MultiArray x({kRows, kInputs}, DataType::float32);
  for (std::int64_t i = 0; i < x.count(); ++i)
    x.setValue(i, std::sin(0.37 * static_cast<double>(i)));
  Outputs outputs;
  for (const auto& [name, array] :
       arraysOf(*model->predict(DictionaryFeatureProvider({{"x", x}})))) {
    const auto* data = static_cast<const float*>(array.dataPointer());
    outputs[name].assign(data, data + array.count());
  }
  return outputs;
}

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void writeAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

PackedWeightsFileHeader headerOf(const Bytes& file) {
  PackedWeightsFileHeader header{};
  std::memcpy(&header, file.data(), sizeof header);
  return header;
}
void setHeader(Bytes& file, const PackedWeightsFileHeader& header) {
  std::memcpy(file.data(), &header, sizeof header);
}
// Where the first product's field lies that follows its key, arithmetic, k and n by `after`
// bytes: 0 for its offset, 8 for its size.
std::size_t firstProductField(const Bytes& file, std::size_t after) {
  std::uint32_t keyLength = 0;
  std::memcpy(&keyLength, file.data() + sizeof(PackedWeightsFileHeader), sizeof keyLength);
  return sizeof(PackedWeightsFileHeader) + 4 + 8 * keyLength + 4 + 16 + after;
}
template <typename T>
void patch(Bytes& file, std::size_t at, const std::function<T(T)>& change) {
  T value;
  std::memcpy(&value, file.data() + at, sizeof value);
  value = change(value);
  std::memcpy(file.data() + at, &value, sizeof value);
}
// An index changed on purpose, with its checksum made to match, as a lying writer would leave it.
void reseal(Bytes& file) {
  auto header = headerOf(file);
  header.indexChecksum = fingerprintOf(
      std::as_bytes(std::span(file).subspan(sizeof(PackedWeightsFileHeader), header.indexSize)));
  setHeader(file, header);
}

class PackedWeightsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeModel(model_);
    fresh_ = loadAndPredict(model_);  // the first load packs afresh
  }

  fs::path modelFile() const { return model_ / format::kModelDataFileName; }
  fs::path cacheFile() const { return PackedWeightsCache::pathIn(model_); }
  // The products a load would take from the file as it is now.
  std::size_t usableProducts() const {
    const auto file = format::readModelFile(model_);
    return PackedWeightsCache::open(model_, modelFile(), *file.mapping).size();
  }
  ino_t cacheInode() const {
    struct stat status {};
    return ::stat(cacheFile().c_str(), &status) == 0 ? status.st_ino : 0;
  }

  hushscribe::testing::TemporaryFolder folder_;
  fs::path model_ = folder_ / "Packed.mlmodelc";
  Outputs fresh_;
};

TEST_F(PackedWeightsCacheTest, ALaterLoadMapsTheKeptWeightsAndPredictsTheSameBits) {
  ASSERT_EQ(usableProducts(), 3u);
  const ino_t written = cacheInode();
  EXPECT_EQ(loadAndPredict(model_), fresh_);
  // Every product came from the file: the load had nothing to write again.
  EXPECT_EQ(cacheInode(), written);
  // Nothing but the model and its kept weights is left in the folder.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(model_)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{cacheFile(), modelFile()}));
}

TEST_F(PackedWeightsCacheTest, AStaleOrDamagedFileIsNotUsedAndIsMadeAgain) {
  using Header = PackedWeightsFileHeader;
  struct Case {
    const char* what;
    std::function<void(Bytes&, const fs::path& modelFile)> damage;
    bool refusedWhenOpened;
  };
  const auto header = [](std::function<void(Header&)> change) {
    return [change](Bytes& file, const fs::path&) {
      auto h = headerOf(file);
      change(h);
      setHeader(file, h);
    };
  };
  const Case cases[] = {
      {"the model file changed since",
       [](Bytes&, const fs::path& modelFile) {
         fs::last_write_time(modelFile, fs::last_write_time(modelFile) + std::chrono::seconds(5));
       },
       true},
      {"another CPU's features", header([](Header& h) { h.cpuFeatures[2] ^= 1u << 16; }), true},
      {"another instruction set", header([](Header& h) { ++h.instructionSet; }), true},
      {"another oneDNN", header([](Header& h) { ++h.dnnlVersion[1]; }), true},
      {"another packing version", header([](Header& h) { ++h.packingVersion; }), true},
      {"another model of the same size", header([](Header& h) { ++h.modelFingerprint; }), true},
      {"truncated in the products",
       [](Bytes& file, const fs::path&) { file.erase(file.end() - 100, file.end()); }, true},
      {"truncated in the header",
       [](Bytes& file, const fs::path&) {
         file.erase(file.begin() + sizeof(Header) / 2, file.end());
       },
       true},
      {"an index larger than the file",
       header([](Header& h) { h.indexSize = std::uint64_t{1} << 40; }), true},
      {"more products than the index holds", header([](Header& h) { h.productCount += 1; }), true},
      {"a damaged index",
       [](Bytes& file, const fs::path&) {
         file[sizeof(Header) + 9] = static_cast<char>(file[sizeof(Header) + 9] ^ 0x40);
       },
       true},
      {"an offset into another product",
       [](Bytes& file, const fs::path&) {
         patch<std::uint64_t>(file, firstProductField(file, 0), [](auto v) { return v + 64; });
         reseal(file);
       },
       true},
      {"a size past the file's end",
       [](Bytes& file, const fs::path&) {
         patch<std::uint64_t>(file, firstProductField(file, 8),
                              [](auto) { return std::uint64_t{1} << 50; });
         reseal(file);
       },
       true},
      {"a product of another arithmetic",
       [](Bytes& file, const fs::path&) {
         patch<std::uint32_t>(file, firstProductField(file, 0) - 20,
                              [](auto v) { return (v + 1) % 3; });
         reseal(file);
       },
       false},
  };
  const Bytes intact = readAll(cacheFile());
  const auto modified = fs::last_write_time(modelFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = intact;
    c.damage(file, modelFile());
    writeAll(cacheFile(), file);
    EXPECT_EQ(usableProducts(), c.refusedWhenOpened ? 0u : 3u);
    const ino_t damaged = cacheInode();
    EXPECT_EQ(loadAndPredict(model_), fresh_);
    EXPECT_NE(cacheInode(), damaged);
    EXPECT_EQ(usableProducts(), 3u);
    // The file made again serves the next load as it is.
    const ino_t remade = cacheInode();
    EXPECT_EQ(loadAndPredict(model_), fresh_);
    EXPECT_EQ(cacheInode(), remade);
    fs::last_write_time(modelFile(), modified);  // as `intact` was made for
  }
}

TEST_F(PackedWeightsCacheTest, AFolderThatTakesNoFileStillLoads) {
  fs::remove(cacheFile());
  fs::create_directory(cacheFile());  // the file's name taken: renaming onto it fails
  EXPECT_EQ(loadAndPredict(model_), fresh_);
  EXPECT_TRUE(fs::is_directory(cacheFile()));
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(model_)) entries.push_back(entry.path());
  EXPECT_EQ(entries.size(), 2u) << "a partial file was left behind";
}

// The file is written in the background: a model dropped before it is whole gives it up.
TEST_F(PackedWeightsCacheTest, AModelDroppedWhileItsFileIsWrittenLeavesNothing) {
  // The model file, and the packed-weights file when it is whole: nothing else.
  const auto othersThanTheFiles = [&] {
    std::size_t others = 0;
    for (const auto& entry : fs::directory_iterator(model_)) {
      others += entry.path() != modelFile() && entry.path() != cacheFile();
    }
    return others;
  };
  fs::remove(cacheFile());
  Model::load(model_).reset();
  // Either the writer finished first, and the file is whole, or it gave up and left nothing.
  if (fs::exists(cacheFile())) {
    EXPECT_EQ(usableProducts(), 3u);
  }
  EXPECT_EQ(othersThanTheFiles(), 0u) << "a partial file was left behind";

  const auto file = format::readModelFile(model_);
  std::stop_source stop;
  stop.request_stop();
  fs::remove(cacheFile());
  EXPECT_FALSE(PackedWeightsCache::store(model_, modelFile(), *file.mapping, {}, stop.get_token()));
  EXPECT_FALSE(fs::exists(cacheFile()));
  EXPECT_EQ(othersThanTheFiles(), 0u) << "a partial file was left behind";
}

TEST_F(PackedWeightsCacheTest, WritingRemovesWhatAWriterThatDiedLongAgoLeft) {
  fs::remove(cacheFile());
  const fs::path abandoned = cacheFile().string() + ".a1B2c3";
  const fs::path inProgress = cacheFile().string() + ".d4E5f6";
  writeAll(abandoned, Bytes(100, 'x'));
  writeAll(inProgress, Bytes(100, 'x'));
  fs::last_write_time(abandoned, fs::last_write_time(abandoned) - std::chrono::hours(2));
  EXPECT_EQ(loadAndPredict(model_), fresh_);
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(inProgress));
  EXPECT_EQ(usableProducts(), 3u);
}

TEST_F(PackedWeightsCacheTest, LoadsRacingToWriteTheFileLeaveOneWholeFile) {
  fs::remove(cacheFile());
  std::vector<Outputs> outputs(4);
  std::vector<std::thread> loads;
  for (auto& output : outputs) loads.emplace_back([&] { output = loadAndPredict(model_); });
  for (auto& load : loads) load.join();
  for (const auto& output : outputs) EXPECT_EQ(output, fresh_);
  EXPECT_EQ(usableProducts(), 3u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(model_)) ++entries;
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace hushscribe::runtime
