/*
 * Decodes the protobuf wire format by hand to pull the vocabulary out of a serialised
 * SentencePiece model. readVarint and readKey decode base-128 integers and field keys, and skip
 * steps over unwanted fields according to their wire type. readPiece decodes one nested piece
 * message with its own ByteCursor, limited to that message's bytes. Every read goes through
 * ByteCursor.
 */
#include "tools/checkpoints/sentencepiece_model.h"

#include <bit>

#include "tools/checkpoints/byte_cursor.h"
#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::checkpoints {
namespace {

enum WireType : std::uint8_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

std::uint64_t readVarint(ByteCursor& cursor) {
  std::uint64_t value = 0;
  // Seven bits per byte, least significant group first: the bytes 0x96 0x01 give 0x16 | (1 << 7) =
  // 150. At most ten bytes are read before the varint counts as too long.
  for (int shift = 0; shift < 64; shift += 7) {
    const auto byte = cursor.u8("a varint");
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  cursor.fail("damaged protobuf (varint too long)");
}

struct Field {
  std::uint64_t number;
  WireType type;
};

Field readKey(ByteCursor& cursor) {
  const auto key = readVarint(cursor);
  // The low three bits hold the wire type and the remaining bits the field number; key 0x0a is
  // field 1, type 2.
  const auto type = static_cast<WireType>(key & 7);
  if (type != varint && type != fixed64 && type != lengthDelimited && type != fixed32) {
    cursor.fail("damaged protobuf (wire type " + std::to_string(key & 7) + ")");
  }
  return {key >> 3, type};
}

void skip(ByteCursor& cursor, WireType type) {
  switch (type) {
    case varint:
      readVarint(cursor);
      break;
    case fixed64:
      cursor.take(8, "a fixed64 field");
      break;
    case lengthDelimited:
      cursor.take(readVarint(cursor), "a length-delimited field");
      break;
    case fixed32:
      cursor.take(4, "a fixed32 field");
      break;
  }
}

SentencePiece readPiece(std::span<const std::byte> message, const std::string& label) {
  ByteCursor cursor(message, label);
  SentencePiece piece;
  while (!cursor.atEnd()) {
    const auto field = readKey(cursor);
    if (field.number == 1 && field.type == lengthDelimited) {
      piece.piece = cursor.text(readVarint(cursor), "a piece");
    } else if (field.number == 2 && field.type == fixed32) {
      // The fixed32 value is the bit pattern of a float and is reinterpreted unchanged.
      piece.score = std::bit_cast<float>(cursor.u32("a score"));
    } else if (field.number == 3 && field.type == varint) {
      const auto type = readVarint(cursor);
      // Only the values 1 to 6 name a SentencePiece::Type, so the cast below never produces an
      // unnamed enumerator.
      if (type < 1 || type > 6) cursor.fail("unknown piece type " + std::to_string(type));
      piece.type = static_cast<SentencePiece::Type>(type);
    } else {
      skip(cursor, field.type);
    }
  }
  return piece;
}

}  // namespace

std::vector<SentencePiece> readSentencePieceModel(std::span<const std::byte> model,
                                                  const std::string& label) {
  ByteCursor cursor(model, label);
  std::vector<SentencePiece> pieces;
  while (!cursor.atEnd()) {
    const auto field = readKey(cursor);
    if (field.number == 1 && field.type == lengthDelimited) {
      const auto length = readVarint(cursor);
      // Each piece is decoded from its own slice of exactly length bytes, so a piece message
      // cannot read into the field that follows it.
      pieces.push_back(readPiece(cursor.take(length, "a piece message"), label));
    } else {
      skip(cursor, field.type);
    }
  }
  // An empty vocabulary is refused here rather than returned to callers.
  if (pieces.empty()) throw CheckpointError(label + ": the SentencePiece model has no pieces");
  return pieces;
}

}  // namespace hushscribe::checkpoints
