#include "engines/runtime/packed_weights_cache.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dnnl.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "engines/common/logging.h"
#include "engines/runtime/format/byte_io.h"

namespace hushscribe::runtime {
namespace {

constexpr std::array<char, 8> kMagic{'H', 'S', 'P', 'A', 'C', 'K', 'E', 'D'};
// Raised whenever the layout of this file or the way products are packed changes.
constexpr std::uint32_t kPackingVersion = 1;
constexpr std::uint64_t kProductAlignment = 64;
// The fingerprint reads this much of each end of the model file.
constexpr std::size_t kFingerprintSpan = 64 << 10;

std::uint64_t aligned(std::uint64_t offset) {
  return (offset + kProductAlignment - 1) / kProductAlignment * kProductAlignment;
}

const char* instructionSetName(dnnl::cpu_isa isa) {
  switch (isa) {
    case dnnl::cpu_isa::sse41:
      return "sse41";
    case dnnl::cpu_isa::avx:
      return "avx";
    case dnnl::cpu_isa::avx2:
      return "avx2";
    case dnnl::cpu_isa::avx2_vnni:
      return "avx2-vnni";
    case dnnl::cpu_isa::avx512_core:
      return "avx512";
    case dnnl::cpu_isa::avx512_core_vnni:
      return "avx512-vnni";
    case dnnl::cpu_isa::avx512_core_bf16:
      return "avx512-bf16";
    case dnnl::cpu_isa::avx512_core_amx:
      return "amx";
    default:
      return "other";
  }
}

std::array<std::uint32_t, 6> cpuFeatures() {
  std::array<std::uint32_t, 6> words{};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) != 0) {
    words[0] = ecx;
    words[1] = edx;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    words[2] = ebx;
    words[3] = ecx;
    words[4] = edx;
  }
  if (__get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0) words[5] = eax;
  return words;
}

// The header a file made now from `modelFile` would carry, index fields left empty; nothing
// when the model file cannot be looked at.
std::optional<PackedWeightsFileHeader> expectedHeader(const std::filesystem::path& modelFile,
                                                      const files::MappedFile& model) {
  struct stat status {};
  if (::stat(modelFile.c_str(), &status) != 0) return std::nullopt;
  const auto bytes = model.bytes();
  if (static_cast<std::uint64_t>(status.st_size) != bytes.size()) return std::nullopt;
  const std::size_t span = std::min(bytes.size(), kFingerprintSpan);
  const dnnl_version_t* version = dnnl_version();
  PackedWeightsFileHeader header{};
  header.magic = kMagic;
  header.packingVersion = kPackingVersion;
  header.dnnlVersion = {static_cast<std::uint32_t>(version->major),
                        static_cast<std::uint32_t>(version->minor),
                        static_cast<std::uint32_t>(version->patch)};
  header.instructionSet = static_cast<std::uint32_t>(dnnl::get_effective_cpu_isa());
  header.cpuFeatures = cpuFeatures();
  header.modelSize = bytes.size();
  header.modelModified =
      std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + std::int64_t{status.st_mtim.tv_nsec};
  header.modelFingerprint =
      fingerprintOf(bytes.first(span)) ^ (fingerprintOf(bytes.last(span)) * 31) ^ bytes.size();
  return header;
}

// Whether `stored` was made from and for what `expected` describes.
bool madeFor(const PackedWeightsFileHeader& stored, const PackedWeightsFileHeader& expected) {
  return stored.magic == expected.magic && stored.packingVersion == expected.packingVersion &&
         stored.dnnlVersion == expected.dnnlVersion &&
         stored.instructionSet == expected.instructionSet &&
         stored.cpuFeatures == expected.cpuFeatures && stored.modelSize == expected.modelSize &&
         stored.modelModified == expected.modelModified &&
         stored.modelFingerprint == expected.modelFingerprint;
}

// Writes in slices, so that a writer asked to stop gives up soon.
bool writeAll(int fd, const void* data, std::size_t size, const std::stop_token& stop = {}) {
  constexpr std::size_t kSlice = std::size_t{8} << 20;
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    if (stop.stop_requested()) return false;
    const ssize_t written = ::write(fd, at, std::min(size, kSlice));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes the file through `fd`: header, index, then each product's bytes on a cache line.
bool writeProducts(
    int fd, PackedWeightsFileHeader header,
    const std::map<ProductKey, std::shared_ptr<const kernels::PackedProduct>>& products,
    const std::stop_token& stop) {
  format::ByteWriter index;
  std::uint64_t offset = 0;  // relative to the end of the index, fixed below
  std::vector<std::uint64_t> offsets;
  for (const auto& [key, product] : products) {
    offset = aligned(offset);
    offsets.push_back(offset);
    offset += product->packedBytes().size();
  }
  // The index's size does not depend on the offsets it holds.
  const auto writeIndex = [&](std::uint64_t start) {
    index.bytes().clear();
    std::size_t i = 0;
    for (const auto& [key, product] : products) {
      index.put<std::uint32_t>(static_cast<std::uint32_t>(key.size()));
      for (const auto part : key) index.put<std::uint64_t>(part);
      index.put<std::uint32_t>(static_cast<std::uint32_t>(product->arithmetic()));
      index.put<std::int64_t>(product->k());
      index.put<std::int64_t>(product->n());
      index.put<std::uint64_t>(start + offsets[i++]);
      index.put<std::uint64_t>(product->packedBytes().size());
    }
  };
  writeIndex(0);
  const std::uint64_t start = aligned(sizeof(PackedWeightsFileHeader) + index.bytes().size());
  writeIndex(start);
  header.productCount = static_cast<std::uint32_t>(products.size());
  header.indexSize = index.bytes().size();
  header.indexChecksum = fingerprintOf(index.bytes());
  if (!writeAll(fd, &header, sizeof(header)) ||
      !writeAll(fd, index.bytes().data(), index.bytes().size())) {
    return false;
  }
  std::uint64_t at = sizeof(header) + index.bytes().size();
  const std::array<char, kProductAlignment> zeros{};
  for (const auto& [key, product] : products) {
    const auto bytes = product->packedBytes();
    if (!writeAll(fd, zeros.data(), aligned(at) - at)) return false;
    at = aligned(at);
    if (!writeAll(fd, bytes.data(), bytes.size(), stop)) return false;
    at += bytes.size();
  }
  return !stop.stop_requested() && ::fdatasync(fd) == 0;
}

// Removes what writers that died mid-way left of their files for `finalPath`. A file still being
// written by a live process has been written to within the last minutes; one untouched for an
// hour has no writer left.
void removeAbandonedPartials(const std::filesystem::path& finalPath) {
  const std::string prefix = finalPath.filename().string() + ".";
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(finalPath.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    const auto modified = entry.last_write_time(error);
    if (!error && now - modified > std::chrono::hours(1)) std::filesystem::remove(entry, error);
  }
}

}  // namespace

std::uint64_t fingerprintOf(std::span<const std::byte> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a, eight bytes at a time
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = (hash ^ word) * 0x100000001b3u;
  }
  for (; i < bytes.size(); ++i) {
    hash = (hash ^ static_cast<std::uint64_t>(bytes[i])) * 0x100000001b3u;
  }
  return hash;
}

std::filesystem::path PackedWeightsCache::pathIn(const std::filesystem::path& modelFolder) {
  return modelFolder /
         (std::string(".packed-weights-") + instructionSetName(dnnl::get_effective_cpu_isa()));
}

PackedWeightsCache PackedWeightsCache::open(const std::filesystem::path& modelFolder,
                                            const std::filesystem::path& modelFile,
                                            const files::MappedFile& model) {
  const auto expected = expectedHeader(modelFile, model);
  if (!expected) return {};
  std::shared_ptr<files::MappedFile> mapping;
  try {
    mapping = std::make_shared<files::MappedFile>(files::MappedFile::open(pathIn(modelFolder)));
  } catch (const std::exception&) {
    return {};  // none yet, or not readable: packed afresh
  }
  const auto bytes = mapping->bytes();
  PackedWeightsFileHeader header{};
  if (bytes.size() < sizeof(header)) return {};
  std::memcpy(&header, bytes.data(), sizeof(header));
  if (!madeFor(header, *expected) || header.indexSize > bytes.size() - sizeof(header)) return {};
  const auto index = bytes.subspan(sizeof(header), header.indexSize);
  if (fingerprintOf(index) != header.indexChecksum) return {};
  PackedWeightsCache cache;
  try {
    format::ByteReader in(index);
    // Each product takes at least its key length, arithmetic, k, n, offset and size.
    const std::uint32_t count = header.productCount;
    if (count > index.size() / 40) return {};
    // The products lie where the writer puts them, one after another: an offset anywhere else
    // is a damaged index, and none may reach past the file's end.
    std::uint64_t next = aligned(sizeof(header) + index.size());
    for (std::uint32_t i = 0; i < count; ++i) {
      ProductKey key(in.getCount("a key length", sizeof(std::uint64_t)));
      for (auto& part : key) part = in.get<std::uint64_t>("a key");
      const auto arithmetic = in.get<std::uint32_t>("an arithmetic");
      const auto k = in.get<std::int64_t>("k");
      const auto n = in.get<std::int64_t>("n");
      const auto offset = in.get<std::uint64_t>("an offset");
      const auto size = in.get<std::uint64_t>("a size");
      if (arithmetic > static_cast<std::uint32_t>(kernels::ProductArithmetic::int8) || k <= 0 ||
          n <= 0 || offset != next || offset > bytes.size() || size > bytes.size() - offset) {
        return {};
      }
      next = aligned(offset + size);
      cache.products_.emplace(
          std::move(key),
          kernels::PrepackedWeights{static_cast<kernels::ProductArithmetic>(arithmetic),
                                    bytes.subspan(offset, size), mapping});
    }
    if (!in.atEnd()) return {};
  } catch (const format::FormatError&) {
    return {};
  }
  return cache;
}

bool PackedWeightsCache::store(
    const std::filesystem::path& modelFolder, const std::filesystem::path& modelFile,
    const files::MappedFile& model,
    const std::map<ProductKey, std::shared_ptr<const kernels::PackedProduct>>& products,
    const std::stop_token& stop) {
  const auto header = expectedHeader(modelFile, model);
  if (!header) return false;
  const auto cannotWrite = [&](const std::string& reason) {
    logging::logger("Runtime")->info(
        "Packing {} every time: cannot write a packed-weights file there ({})",
        modelFolder.filename().string(), reason);
    return false;
  };
  const auto finalPath = pathIn(modelFolder);
  removeAbandonedPartials(finalPath);
  // A name of its own for each writer, so that two processes loading the model at once never
  // write into one file; the last rename wins with a whole file.
  std::string partial = finalPath.string() + ".XXXXXX";
  const int fd = ::mkstemp(partial.data());
  if (fd < 0) return cannotWrite(std::strerror(errno));
  ::fchmod(fd, 0644);
  const bool written = writeProducts(fd, *header, products, stop);
  const std::string writeError = std::strerror(errno);
  ::close(fd);
  std::error_code error;
  if (written) std::filesystem::rename(partial, finalPath, error);
  if (!written || error) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (stop.stop_requested()) return false;
    return cannotWrite(written ? error.message() : writeError);
  }
  return true;
}

const kernels::PrepackedWeights* PackedWeightsCache::find(const ProductKey& key) const {
  const auto found = products_.find(key);
  return found == products_.end() ? nullptr : &found->second;
}

}  // namespace hushscribe::runtime
