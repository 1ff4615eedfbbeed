#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "engines/common/files/mapped_file.h"
#include "engines/runtime/kernels/packed_product.h"

namespace hushscribe::runtime {

// What tells a product's constants apart within one model file.
using ProductKey = std::vector<std::uint64_t>;

// The start of a packed-weights file: what it was made from and for. An index follows it (per
// product its key, arithmetic, k, n, and the offset and size of its packed bytes), then the
// packed bytes, each on a cache line, in the order of the index.
struct PackedWeightsFileHeader {
  std::array<char, 8> magic;
  std::uint32_t packingVersion;
  std::uint32_t productCount;
  std::array<std::uint32_t, 3> dnnlVersion;  // major, minor, patch
  std::uint32_t instructionSet;              // the one oneDNN chose its kernels for
  std::array<std::uint32_t, 6> cpuFeatures;  // the processor's feature words
  std::uint64_t modelSize;
  std::int64_t modelModified;  // nanoseconds since the epoch
  std::uint64_t modelFingerprint;
  std::uint64_t indexSize;
  std::uint64_t indexChecksum;
};

// A cheap 64-bit hash of `bytes`: no defence against tampering, only against accidents.
std::uint64_t fingerprintOf(std::span<const std::byte> bytes);

// The packed weights of one model's products, kept beside the model in a file per kind of CPU
// (packing a large model takes seconds; mapping its packed weights takes none). A file made from
// another version of the model, for another CPU, oneDNN or packing, or that is damaged in any
// way it can tell, is not used; the caller packs afresh and stores the result over it.
class PackedWeightsCache {
 public:
  // The file's name in a model folder on this CPU.
  static std::filesystem::path pathIn(const std::filesystem::path& modelFolder);

  // The products kept for the model file `modelFile` (mapped as `model`) of `modelFolder`; none
  // when there is no usable file.
  static PackedWeightsCache open(const std::filesystem::path& modelFolder,
                                 const std::filesystem::path& modelFile,
                                 const files::MappedFile& model);

  // Writes `products` for the model file as open() would find them. The file appears whole or
  // not at all; two processes storing at once leave one of their files. Returns false, having
  // logged why, when the folder takes no file, and when `stop` asks it to give up (then
  // leaving nothing behind).
  static bool store(
      const std::filesystem::path& modelFolder, const std::filesystem::path& modelFile,
      const files::MappedFile& model,
      const std::map<ProductKey, std::shared_ptr<const kernels::PackedProduct>>& products,
      const std::stop_token& stop = {});

  // The kept bytes of the product with `key`, or null.
  const kernels::PrepackedWeights* find(const ProductKey& key) const;
  std::size_t size() const { return products_.size(); }

 private:
  std::map<ProductKey, kernels::PrepackedWeights> products_;
};

}  // namespace hushscribe::runtime
