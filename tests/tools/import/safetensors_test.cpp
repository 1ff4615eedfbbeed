// The safetensors reader: tensors of every supported type read back where they lie, a sharded
// checkpoint through its index, and each kind of damage refused with the file and tensor named.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"
#include "tests/support/temporary_folder.h"
#include "tools/import/safetensors_checkpoint.h"

namespace hushscribe::checkpoint_import {
namespace {

using hushscribe::testing::TemporaryFolder;
using nlohmann::json;

// A safetensors file being put together: header entries and the data after it.
struct FileContent {
  json header = json::object();
  std::string data;

  void add(const std::string& name, const std::string& dtype,
           const std::vector<std::int64_t>& shape, const std::string& bytes) {
    header[name] = {{"dtype", dtype},
                    {"shape", shape},
                    {"data_offsets", {data.size(), data.size() + bytes.size()}}};
    data += bytes;
  }

  std::string bytes() const {
    const std::string text = header.dump();
    std::string out(8, '\0');
    const std::uint64_t length = text.size();
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return out + text + data;
  }

  void write(const std::filesystem::path& path) const { std::ofstream(path) << bytes(); }
};

template <typename T>
std::string raw(const std::vector<T>& values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

// Two tensors of each supported type, with metadata as the writers add it.
FileContent sampleContent() {
  FileContent content;
  content.header["__metadata__"] = {{"format", "pt"}};
  content.add("a.weight", "F32", {2, 3}, raw(std::vector<float>{1, -2, 3.5f, 0, 1e-3f, -7}));
  content.add(
      "b.bias", "F16", {2},
      raw(std::vector<std::uint16_t>{runtime::floatToHalf(0.5f), runtime::floatToHalf(-1024.0f)}));
  content.add("c", "BF16", {1, 1, 2},
              raw(std::vector<std::uint16_t>{runtime::floatToBfloat16(3.0f),
                                             runtime::floatToBfloat16(-0.125f)}));
  return content;
}

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no failure";
}

TEST(SafetensorsFileTest, ReadsEverySupportedTypeWithItsShape) {
  TemporaryFolder folder;
  sampleContent().write(folder / "model.safetensors");
  const auto file = SafetensorsFile::open(folder / "model.safetensors");
  ASSERT_EQ(file.tensors().size(), 3u);
  const auto& a = file.tensors().at("a.weight");
  EXPECT_EQ(a.shape, (runtime::Shape{2, 3}));
  EXPECT_EQ(a.toFloats(), (std::vector<float>{1, -2, 3.5f, 0, 1e-3f, -7}));
  EXPECT_EQ(file.tensors().at("b.bias").toFloats(), (std::vector<float>{0.5f, -1024.0f}));
  const auto& c = file.tensors().at("c");
  EXPECT_EQ(c.shape, (runtime::Shape{1, 1, 2}));
  EXPECT_EQ(c.toFloats(), (std::vector<float>{3.0f, -0.125f}));
}

TEST(SafetensorsFileTest, RefusesDamageNamingFileAndTensor) {
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    std::vector<std::string> said;
  };
  const auto edited = [](const std::function<void(FileContent&)>& edit) {
    return [edit] {
      auto content = sampleContent();
      edit(content);
      return content.bytes();
    };
  };
  const Case cases[] = {
      {"no header length", [] { return std::string("\x10\0\0", 3); }, {"8-byte header length"}},
      {"header past the end",
       [] { return sampleContent().bytes().substr(0, 40); },
       {"header length", "runs past the end"}},
      {"header not JSON",
       [] {
         auto bytes = sampleContent().bytes();
         bytes[8] = '[';
         bytes[9] = '{';
         return bytes;
       },
       {"not a JSON object"}},
      {"unsupported type",
       edited([](FileContent& c) { c.add("ids", "I64", {1}, std::string(8, '\0')); }),
       {"\"ids\"", "I64", "not supported"}},
      {"truncated data",
       [] {
         const auto bytes = sampleContent().bytes();
         return bytes.substr(0, bytes.size() - 1);
       },
       {"\"c\"", "outside the file"}},
      {"offsets reversed",
       edited([](FileContent& c) {
         c.header["b.bias"]["data_offsets"] = {26, 24};
       }),
       {"\"b.bias\"", "outside the file"}},
      {"bytes not matching the shape",
       edited([](FileContent& c) {
         c.header["a.weight"]["shape"] = {3, 3};
       }),
       {"\"a.weight\"", "holds 24 bytes", "need 36"}},
      {"overlapping tensors",
       edited([](FileContent& c) {
         c.header["b.bias"]["data_offsets"] = {20, 24};
       }),
       {"\"a.weight\"", "\"b.bias\"", "overlap"}},
      {"negative dimension",
       edited([](FileContent& c) {
         c.header["c"]["shape"] = {-1, 2};
       }),
       {"\"c\"", "dimension"}},
      {"shape of absurd size",
       edited([](FileContent& c) {
         c.header["c"]["shape"] = {1u << 30, 1u << 30, 1u << 30};
       }),
       {"\"c\"", "more bytes than any file"}},
      {"no offsets",
       edited([](FileContent& c) { c.header["c"].erase("data_offsets"); }),
       {"\"c\"", "data_offsets"}},
      {"no type", edited([](FileContent& c) { c.header["c"].erase("dtype"); }), {"\"c\"", "dtype"}},
      {"metadata not an object",
       edited([](FileContent& c) { c.header["__metadata__"] = 3; }),
       {"__metadata__"}},
  };
  TemporaryFolder folder;
  for (const auto& c : cases) {
    const auto path = folder / "broken.safetensors";
    std::ofstream(path, std::ios::trunc) << c.bytes();
    const auto failure = failureOf([&] { SafetensorsFile::open(path); });
    EXPECT_NE(failure.find(path.string()), std::string::npos) << c.what << ": " << failure;
    for (const auto& part : c.said) {
      EXPECT_NE(failure.find(part), std::string::npos) << c.what << ": " << failure;
    }
  }
}

// Three tensors over two shards and the index that lists them.
struct ShardedCheckpoint {
  ShardedCheckpoint() {
    FileContent first, second;
    first.add("x", "F32", {2}, raw(std::vector<float>{1, 2}));
    first.add("y", "F32", {1}, raw(std::vector<float>{3}));
    second.add("z", "F16", {1}, raw(std::vector<std::uint16_t>{runtime::floatToHalf(4)}));
    first.write(folder / "model-00001-of-00002.safetensors");
    second.write(folder / "model-00002-of-00002.safetensors");
    writeIndex();
  }
  void writeIndex() const {
    std::ofstream(folder / SafetensorsCheckpoint::kIndexFile, std::ios::trunc)
        << json{{"metadata", {{"total_size", 14}}}, {"weight_map", weightMap}}.dump();
  }

  TemporaryFolder folder;
  json weightMap = {{"x", "model-00001-of-00002.safetensors"},
                    {"y", "model-00001-of-00002.safetensors"},
                    {"z", "model-00002-of-00002.safetensors"}};
};

TEST(SafetensorsCheckpointTest, TakesTensorsFromTheirShardsAndTellsWhatWasLeft) {
  ShardedCheckpoint sharded;
  auto checkpoint = SafetensorsCheckpoint::open(sharded.folder.path());
  EXPECT_EQ(checkpoint.take("z", {1}).toFloats(), std::vector<float>{4});
  EXPECT_EQ(checkpoint.take("x", {2}).toFloats(), (std::vector<float>{1, 2}));
  EXPECT_EQ(checkpoint.takeIfPresent("absent", {1}), nullptr);
  const auto unexpected = failureOf([&] { checkpoint.checkAllTaken(); });
  EXPECT_NE(unexpected.find("Unexpected tensor \"y\" in "), std::string::npos) << unexpected;
  EXPECT_NE(unexpected.find("model-00001-of-00002.safetensors"), std::string::npos);
  checkpoint.take("y", {1});
  EXPECT_NO_THROW(checkpoint.checkAllTaken());

  const auto misshapen = failureOf([&] { checkpoint.take("x", {1, 2}); });
  EXPECT_NE(misshapen.find("\"x\""), std::string::npos) << misshapen;
  EXPECT_NE(misshapen.find("[2], expected [1, 2]"), std::string::npos) << misshapen;
  const auto missing = failureOf([&] { checkpoint.take("w", {3}); });
  EXPECT_NE(missing.find("\"w\" of shape [3] is missing"), std::string::npos) << missing;
}

TEST(SafetensorsCheckpointTest, RefusesAnIndexThatDisagreesWithItsShards) {
  const std::pair<std::function<void(json&)>, std::vector<std::string>> cases[] = {
      {[](json& map) { map.erase("y"); }, {"\"y\"", "not listed in"}},
      {[](json& map) { map["y"] = "model-00002-of-00002.safetensors"; },
       {"\"y\"", "listed in", "as in model-00002-of-00002.safetensors"}},
      {[](json& map) { map["w"] = "model-00002-of-00002.safetensors"; },
       {"\"w\"", "is missing from", "model-00002-of-00002.safetensors"}},
      {[](json& map) { map["w"] = "../model-00001-of-00002.safetensors"; },
       {"\"w\"", "not a file beside it"}},
      {[](json& map) { map["w"] = "model-00003-of-00002.safetensors"; },
       {"Cannot read", "model-00003-of-00002.safetensors"}},
      {[](json& map) { map = json::array(); }, {"weight_map"}},
  };
  for (const auto& [edit, said] : cases) {
    ShardedCheckpoint sharded;
    edit(sharded.weightMap);
    sharded.writeIndex();
    const auto failure = failureOf([&] { SafetensorsCheckpoint::open(sharded.folder.path()); });
    for (const auto& part : said) {
      EXPECT_NE(failure.find(part), std::string::npos) << failure;
    }
  }
}

TEST(SafetensorsCheckpointTest, ReadsTheSingleFileAndNamesTheFolderWithoutWeights) {
  TemporaryFolder folder;
  EXPECT_NE(failureOf([&] {
              SafetensorsCheckpoint::open(folder.path());
            }).find("No weights in " + folder.path().string()),
            std::string::npos);
  sampleContent().write(folder / "model.safetensors");
  auto checkpoint = SafetensorsCheckpoint::open(folder.path());
  EXPECT_EQ(checkpoint.take("b.bias", {2}).toFloats(), (std::vector<float>{0.5f, -1024.0f}));
}

}  // namespace
}  // namespace hushscribe::checkpoint_import
