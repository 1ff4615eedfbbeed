#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace hushscribe::checkpoints {

// One entry of a SentencePiece model's vocabulary, in id order.
struct SentencePiece {
  enum class Type { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };
  std::string piece;
  float score = 0;
  Type type = Type::normal;
};

// The pieces of a serialised SentencePiece ModelProto (field 1, repeated: piece = 1, score = 2,
// type = 3); every other field is skipped by its wire type. A damaged or truncated message, or
// one without pieces, throws CheckpointError naming `label`.
std::vector<SentencePiece> readSentencePieceModel(std::span<const std::byte> model,
                                                  const std::string& label);

}  // namespace hushscribe::checkpoints
