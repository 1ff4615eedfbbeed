// Damaged and inconsistent model files: each must give a clear load error, never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engines/runtime/format/model_file.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/model.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {
namespace {

class DamagedModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process and test so that tests and parallel runs never share files.
    // Removing it first clears anything left by a run that crashed.
    folder_ = std::filesystem::temp_directory_path() /
              ("runtime-damage-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
              "Damaged.mlmodelc";
    std::filesystem::remove_all(folder_.parent_path());
    // x [2, 3] by w [4, 3] gives [2, 4], then softmax, then [8]. Nodes 0, 1 and 2 are the matmul,
    // softmax and reshape, and values 0, 1 and 2 are x, w and the matmul's output. The damages
    // below rely on these numbers.
    const auto x = builder_.input("x", DataType::float32, {2, 3});
    const auto w = builder_.constant("w", {4, 3}, std::vector<double>(12, 0.5));
    const auto y = builder_.softmax(builder_.linear(x, w), -1);
    builder_.output("y", builder_.reshape(y, {8}));
  }
  void TearDown() override { std::filesystem::remove_all(folder_.parent_path()); }

  std::vector<char> fileBytes() {
    std::ifstream in(folder_ / "coremldata.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void writeBytes(const std::vector<char>& bytes) {
    // trunc drops the old tail, so a shorter write leaves a truly shorter file.
    std::ofstream out(folder_ / "coremldata.bin", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Loads the folder; a load that succeeds must also predict without harm.
  ::testing::AssertionResult loadsOrFailsCleanly() {
    // Only RuntimeError is caught: any other exception escapes and fails the test.
    try {
      const auto model = Model::load(folder_);
      std::map<std::string, MultiArray> inputs;
      for (const auto& [name, constraint] : model->modelDescription().inputDescriptionsByName) {
        inputs.emplace(name, MultiArray(constraint.shape, constraint.dataType));
      }
      model->predict(DictionaryFeatureProvider(inputs));
      return ::testing::AssertionSuccess();
    } catch (const RuntimeError& error) {
      const std::string text = error.what();
      if (text.starts_with("Cannot load model \"Damaged.mlmodelc\": ")) {
        return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure() << "unclear error: " << text;
    }
  }

  // A load that succeeds returns "(loaded)", which fails the callers' prefix checks.
  std::string loadError() {
    try {
      Model::load(folder_);
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.kind(), RuntimeError::Kind::modelLoadFailed);
      return error.what();
    }
    return "(loaded)";
  }

  GraphBuilder builder_;
  std::filesystem::path folder_;
};

TEST_F(DamagedModelTest, EveryTruncationIsRefused) {
  builder_.save(folder_);
  const auto original = fileBytes();
  // Every proper prefix is tried, from the empty file to one byte short. ASSERT stops at the first
  // one that loads.
  for (std::size_t length = 0; length < original.size(); ++length) {
    writeBytes(std::vector<char>(original.begin(),
                                 original.begin() + static_cast<std::ptrdiff_t>(length)));
    const std::string error = loadError();
    ASSERT_TRUE(error.starts_with("Cannot load model \"Damaged.mlmodelc\": "))
        << length << ": " << error;
  }
}

TEST_F(DamagedModelTest, EveryCorruptedByteLoadsOrFailsCleanly) {
  builder_.save(folder_);
  const auto original = fileBytes();
  for (std::size_t at = 0; at < original.size(); ++at) {
    // 0xFF flips every bit and 0x01 only the lowest, a small change to a count or offset. A
    // flipped byte inside the weights can still load, which is why loadsOrFailsCleanly accepts
    // success.
    for (unsigned char pattern : {0xFFu, 0x01u}) {
      auto damaged = original;
      damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ pattern);
      writeBytes(damaged);
      ASSERT_TRUE(loadsOrFailsCleanly()) << "byte " << at;
    }
  }
}

// Files that are well-formed bytes but describe a graph that cannot run.
TEST_F(DamagedModelTest, InconsistentGraphsAreNamedPrecisely) {
  struct Damage {
    std::function<void(format::Graph&)> apply;
    std::string message;
  };
  using format::ValueKind;
  // For example, the cycle has the matmul read the softmax's output. A shape of 400 × 3 needs 4800
  // bytes where 12 floats hold 48. An offset of 2^64 − 4 wraps once the constant's size is added.
  // Removing the last node leaves y with no producer.
  const Damage damages[] = {
      {[](auto& g) { g.nodes[0].op = "convolve"; }, "node 0 (convolve) uses an unknown op"},
      {[](auto& g) { g.nodes[1].inputs.push_back(0); },
       "node 1 (softmax) has 2 inputs, the op takes 1 to 1"},
      {[](auto& g) { g.nodes[0].inputs[0] = 99; },
       "node 0 (matmul) reads a value that does not exist"},
      {[](auto& g) { g.nodes[1].output = g.nodes[0].output; }, "is computed twice"},
      {[](auto& g) { g.nodes[0].inputs[0] = g.nodes[1].output; }, "the graph has a cycle"},
      {[](auto& g) {
         g.values[2].type.shape = {2, 5};
       },
       "node 0 (matmul) computing \"matmul_0\" gives float32 [2, 4] but the file declares float32 "
       "[2, 5]"},
      {[](auto& g) { g.nodes[1].attributes["axis"] = std::int64_t{5}; },
       "node 1 (softmax) computing \"softmax_1\": axis 5 is outside a tensor of rank 2"},
      {[](auto& g) { g.nodes[2].attributes.erase("shape"); }, "attribute \"shape\" is missing"},
      {[](auto& g) { g.values[1].weightsOffset = 1 << 20; },
       "constant \"w\" lies outside the weights section"},
      {[](auto& g) {
         g.values[1].type.shape = {400, 3};
       },
       "constant \"w\" lies outside the weights section"},
      {[](auto& g) { g.values[1].weightsOffset = ~std::uint64_t{0} - 3; },
       "constant \"w\" lies outside the weights section"},
      {[](auto& g) { g.values[1].weightsOffset = 2; },
       "constant \"w\" at offset 2 is not aligned to its 4-byte elements"},
      {[](auto& g) { g.values[2].name = g.values[0].name; }, "value name \"x\" is used twice"},
      {[](auto& g) { g.outputs[0].value = 77; },
       "output \"y\" refers to a value that does not exist"},
      {[](auto& g) { g.nodes.pop_back(); }, "output \"y\" is never computed"},
      {[](auto& g) { g.outputs.push_back(g.outputs[0]); },
       "output name \"y\" is empty or used twice"},
      {[](auto& g) { g.values[0].type.type = DataType::int32; },
       "matmul needs inputs of one element type"},
  };
  for (const auto& damage : damages) {
    // Each damage starts from a fresh copy of the graph, so they never combine. The weights stay
    // as built.
    format::Graph graph = builder_.graph();
    damage.apply(graph);
    format::writeModelFile(folder_, graph, builder_.weights());
    const std::string error = loadError();
    EXPECT_TRUE(error.starts_with("Cannot load model \"Damaged.mlmodelc\": ")) << error;
    EXPECT_NE(error.find(damage.message), std::string::npos) << error;
  }
}

TEST_F(DamagedModelTest, HeaderProblemsAreNamed) {
  builder_.save(folder_);
  const auto original = fileBytes();
  struct Damage {
    std::size_t at;
    char value;
    std::string message;
  };
  // Bytes 23, 39 and 47 are each the last byte of the u64 fields that start at 16, 32 and 40, as
  // the next test writes them.
  const Damage damages[] = {
      {0, 'X', "the file is not a Hushscribe model"},
      {8, 3, "format version 3 is not supported (expected 1 to 2)"},
      {23, 1, "a section lies outside the file"},  // graph offset
      {39, 1, "a section lies outside the file"},  // weights offset
      {47, 1, "a section lies outside the file"},  // weights size
  };
  for (const auto& d : damages) {
    auto damaged = original;
    damaged[d.at] = d.value;
    writeBytes(damaged);
    // loadError runs a second time only to show the message on failure.
    EXPECT_NE(loadError().find(d.message), std::string::npos) << loadError();
  }
}

// Sections that lie inside the file but over the header or each other: the weights would be read
// from bytes that mean something else.
TEST_F(DamagedModelTest, SectionsMustLieApart) {
  builder_.save(folder_);
  const auto original = fileBytes();
  struct Damage {
    std::size_t field;  // a u64 of the header
    std::uint64_t value;
    std::string message;
  };
  // The weights size field ends at byte 47, so the header spans at least 48 bytes, and offsets 0
  // and 40 both fall inside it.
  const Damage damages[] = {
      {16, 0, "the graph section overlaps the header"},
      {16, 40, "the graph section overlaps the header"},
      {32, 0, "the weights section overlaps the header"},
      {32, 64, "the weights section overlaps the graph section"},
  };
  for (const auto& d : damages) {
    auto damaged = original;
    // memcpy writes the value in the host's byte order.
    std::memcpy(damaged.data() + d.field, &d.value, sizeof(d.value));
    writeBytes(damaged);
    const std::string error = loadError();
    EXPECT_EQ(error, "Cannot load model \"Damaged.mlmodelc\": " + d.message) << d.field;
  }
}

// Opening a FIFO for reading waits for a writer; the load must refuse it instead, at once.
TEST_F(DamagedModelTest, AFifoForTheModelFileIsRefused) {
  builder_.save(folder_);
  const auto file = folder_ / "coremldata.bin";
  std::filesystem::remove(file);
  // Without the refusal, opening this FIFO would wait for a writer forever and hang the test.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(loadError(),
            "Cannot load model \"Damaged.mlmodelc\": coremldata.bin is not a regular file");
}

}  // namespace
}  // namespace hushscribe::runtime
