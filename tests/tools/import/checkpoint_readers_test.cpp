// The torch.save reader on a checkpoint written by PyTorch itself: element types, strided and
// offset views, and the integer tensors a state dict carries.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engines/common/files/mapped_file.h"
#include "tests/tools/import/import_fixtures.h"
#include "tools/checkpoints/checkpoint_error.h"
#include "tools/checkpoints/torch_checkpoint.h"

namespace hushscribe::import::testing {
namespace {

using checkpoints::StorageType;

// Reads the fixture checkpoint that PyTorch wrote and checks each named tensor against
// expected.json, which holds the same six values the writer used.
TEST(TorchCheckpointTest, ReadsEveryFloatTypeAndViewAsPyTorchWroteIt) {
  const auto folder = writtenCheckpoint(CheckpointWriter::parakeet, "readers {out}");
  const auto file = files::MappedFile::open(folder / "tensors.ckpt");
  const checkpoints::TorchCheckpoint checkpoint(file.bytes(), "tensors.ckpt");
  nlohmann::json expected;
  std::ifstream(folder / "expected.json") >> expected;
  const auto values = expected["values"].get<std::vector<float>>();  // [2, 3] row-major
  std::vector<float> transposed;
  // Builds the [3, 2] transpose by reading the [2, 3] values column by column. For stored values
  // v0..v5, this gives v0, v3, v1, v4, v2, v5.
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 2; ++r) transposed.push_back(values[static_cast<std::size_t>(r * 3 + c)]);
  }
  struct Case {
    const char* name;
    StorageType type;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
  };
  // These values are exact in every type.
  for (const Case& c : {Case{"plain", StorageType::float32, {2, 3}, values},
                        Case{"half", StorageType::float16, {2, 3}, values},
                        Case{"brain", StorageType::bfloat16, {2, 3}, values},
                        Case{"transposed", StorageType::float32, {3, 2}, transposed},
                        Case{"offset", StorageType::float32, {2, 3}, values}}) {
    const auto* tensor = checkpoint.find(c.name);
    ASSERT_NE(tensor, nullptr) << c.name;
    EXPECT_EQ(tensor->type, c.type) << c.name;
    EXPECT_EQ(tensor->shape, c.shape) << c.name;
    // The "transposed" and "offset" tensors only match if floats() follows the view's strides and
    // storage offset instead of reading its storage from the start.
    EXPECT_EQ(checkpoint.floats(*tensor), c.values) << c.name;
  }
  // The view starts 4 elements into its storage, so a reader that ignored the offset would return
  // the wrong values above.
  EXPECT_EQ(checkpoint.find("offset")->storageOffset, 4);
  const auto* scalar = checkpoint.find("scalar");
  ASSERT_NE(scalar, nullptr);
  EXPECT_EQ(scalar->type, StorageType::int64);
  EXPECT_TRUE(scalar->shape.empty());
  // floats() converts only floating types. The 0-dimensional int64 tensor is refused with
  // CheckpointError rather than converted.
  EXPECT_THROW(checkpoint.floats(*scalar), checkpoints::CheckpointError);
}

}  // namespace
}  // namespace hushscribe::import::testing
