/*
 * Computes two quality measures of a decoded window: how well its token ids compress and their
 * mean log-probability. compressionRatio turns each id into four little-endian bytes and divides
 * that byte count by the raw-deflate size that deflatedSize returns. averageLogProb sums the
 * values and divides by their count.
 */
#include "engines/whisper/decoding_statistics.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

// The size of `bytes` as raw deflate data (no zlib header or checksum); nothing, with a log
// line, when zlib fails.
std::optional<std::size_t> deflatedSize(std::vector<unsigned char>& bytes) {
  z_stream stream{};
  // Window bits of -15 select raw deflate with a 32 KiB window, so no header or checksum bytes are
  // added to the compressed size. Memory level 8 is zlib's default.
  int status = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    Logging::debug("Compression error: {}", zError(status));
    return std::nullopt;
  }
  // deflateBound sizes the buffer for the whole output, so a single Z_FINISH call can complete.
  // Any status other than Z_STREAM_END is treated as a failure.
  std::vector<unsigned char> compressed(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  stream.next_in = bytes.data();
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<uInt>(compressed.size());
  status = deflate(&stream, Z_FINISH);
  // Read before deflateEnd releases the stream.
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    Logging::debug("Compression error: {}", zError(status));
    return std::nullopt;
  }
  return size;
}

}  // namespace

float compressionRatio(std::span<const TokenId> tokens) {
  std::vector<unsigned char> bytes;
  bytes.reserve(tokens.size() * 4);
  for (const TokenId token : tokens) {
    const auto value = static_cast<std::uint32_t>(token);
    // The low byte comes first: token 258 (0x102) becomes the bytes 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<unsigned char>((value >> shift) & 0xFFu));
    }
  }
  const auto compressedSize = deflatedSize(bytes);
  // A zero size would divide by zero, so it yields +inf just as a failure does. Example: 100
  // tokens make 400 bytes, and if they deflate to 160 bytes the ratio is 2.5.
  if (!compressedSize || *compressedSize == 0) {
    return std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(bytes.size()) / static_cast<float>(*compressedSize);
}

float averageLogProb(std::span<const float> logProbs) {
  if (logProbs.empty()) return std::numeric_limits<float>::quiet_NaN();
  // The sum is kept in single precision starting from 0.0f, so rounding error builds up over long
  // sequences.
  return std::accumulate(logProbs.begin(), logProbs.end(), 0.0f) /
         static_cast<float>(logProbs.size());
}

}  // namespace hushscribe::whisper
