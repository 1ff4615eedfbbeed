/*
 * Writes and reads the model data file: a 48-byte header, a graph section and a 64-byte-aligned
 * weights section. Reading maps the file and checks the magic and the version. It then checks that
 * both sections lie inside the file, clear of the header and of each other. Finally it decodes the
 * graph section and returns the weights as a view into the mapping, which the returned struct
 * keeps alive. Version 1 holds one encoded graph; version 2 holds the main graph and its length
 * variants, each with an explicit size. Writing goes to a .partial name that is then renamed into
 * place.
 */
#include "engines/runtime/format/model_file.h"

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engines/runtime/format/byte_io.h"

namespace hushscribe::runtime::format {
namespace {

constexpr std::array<char, 8> kMagic{'H', 'S', 'M', 'O', 'D', 'E', 'L', '\0'};

// The header is copied byte for byte to and from the file, so its field order and unpadded 48-byte
// size are part of the format.
struct Header {
  std::array<char, 8> magic;
  std::uint32_t version;
  std::uint32_t reserved;
  std::uint64_t graphOffset, graphSize, weightsOffset, weightsSize;
};
static_assert(sizeof(Header) == 48);

// The model file mapped into memory. A file that cannot be mapped is reported like any other
// damage to the model.
std::shared_ptr<files::MappedFile> mapModelFile(const std::filesystem::path& path) {
  try {
    return std::make_shared<files::MappedFile>(files::MappedFile::open(path));
  } catch (const std::runtime_error& error) {
    // Any runtime_error from mapping becomes a FormatError, so callers catch one type for every
    // damaged or unreadable model.
    throw FormatError(error.what());
  }
}

bool withinFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  // The first test keeps fileSize - offset from underflowing. Writing the second test as a
  // subtraction keeps offset + size from wrapping.
  return offset <= fileSize && size <= fileSize - offset;
}

// Whether two sections, each known to lie inside the file, share a byte.
bool overlap(std::uint64_t offset, std::uint64_t size, std::uint64_t otherOffset,
             std::uint64_t otherSize) {
  // Ranges are half-open, and an empty section overlaps nothing. The sums cannot wrap because
  // every section passed here was first checked with withinFile.
  return size > 0 && otherSize > 0 && offset < otherOffset + otherSize &&
         otherOffset < offset + size;
}

// Each section lies inside the file, after the header and apart from the other.
void checkSections(const Header& header, std::uint64_t fileSize) {
  if (!withinFile(header.graphOffset, header.graphSize, fileSize) ||
      !withinFile(header.weightsOffset, header.weightsSize, fileSize)) {
    throw FormatError("a section lies outside the file (truncated?)");
  }
  // The alignment is checked on the file offset; the mapping starts on a page boundary, so the
  // weights are 64-byte aligned in memory too.
  if (header.weightsOffset % kWeightsAlignment != 0) {
    throw FormatError("the weights section is not aligned");
  }
  if (overlap(header.graphOffset, header.graphSize, 0, sizeof(Header))) {
    throw FormatError("the graph section overlaps the header");
  }
  if (overlap(header.weightsOffset, header.weightsSize, 0, sizeof(Header))) {
    throw FormatError("the weights section overlaps the header");
  }
  if (overlap(header.weightsOffset, header.weightsSize, header.graphOffset, header.graphSize)) {
    throw FormatError("the weights section overlaps the graph section");
  }
}

// Version 2's graph section: the variant count, the main graph, then each variant's length
// input and bound; every graph as its size in bytes followed by its encoding.
std::vector<std::byte> encodeGraphs(const Graph& graph, std::span<const GraphVariant> variants) {
  ByteWriter out;
  const auto putGraph = [&](const Graph& g) {
    const auto bytes = encodeGraph(g);
    out.put<std::uint64_t>(bytes.size());
    out.bytes().insert(out.bytes().end(), bytes.begin(), bytes.end());
  };
  // The count comes first so the reader can check it against the section size before decoding any
  // graph.
  out.put<std::uint32_t>(static_cast<std::uint32_t>(variants.size()));
  putGraph(graph);
  for (const auto& variant : variants) {
    out.putString(variant.lengthInput);
    out.put<std::int64_t>(variant.bound);
    putGraph(variant.graph);
  }
  return std::move(out.bytes());
}

void decodeGraphs(std::span<const std::byte> bytes, ModelFile& file) {
  ByteReader in(bytes);
  // Each variant takes at least its name length, bound and graph size.
  const auto count = in.getCount("the variant count", 20);
  // Each graph gets a span of exactly its stated size, so decodeGraph's check for trailing bytes
  // applies to each graph on its own.
  file.graph = decodeGraph(in.getBytes(in.get<std::uint64_t>("a graph size"), "a graph"));
  file.variants.resize(count);
  for (auto& variant : file.variants) {
    variant.lengthInput = in.getString("a variant's length input");
    variant.bound = in.get<std::int64_t>("a variant's bound");
    variant.graph = decodeGraph(in.getBytes(in.get<std::uint64_t>("a graph size"), "a graph"));
  }
  if (!in.atEnd()) throw FormatError("the graph section has bytes after its last graph");
}

}  // namespace

void writeModelFile(const std::filesystem::path& folder, const Graph& graph,
                    std::span<const std::byte> weights, std::span<const GraphVariant> variants) {
  std::filesystem::create_directories(folder);
  const std::vector<std::byte> graphBytes =
      variants.empty() ? encodeGraph(graph) : encodeGraphs(graph, variants);
  Header header{kMagic,
                variants.empty() ? 1u : kFormatVersion,
                0,
                sizeof(Header),
                graphBytes.size(),
                0,
                weights.size()};
  // Example: a 1000-byte graph ends at byte 1048, so the weights start at 1088, the next multiple
  // of 64, with 40 zero bytes of padding in between.
  header.weightsOffset = (sizeof(Header) + graphBytes.size() + kWeightsAlignment - 1) /
                         kWeightsAlignment * kWeightsAlignment;
  const std::vector<char> padding(header.weightsOffset - sizeof(Header) - graphBytes.size(), 0);

  const auto finalPath = folder / kModelDataFileName;
  auto partialPath = finalPath;
  partialPath += ".partial";
  {
    std::ofstream out(partialPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&header), sizeof(header));
    out.write(reinterpret_cast<const char*>(graphBytes.data()),
              static_cast<std::streamsize>(graphBytes.size()));
    out.write(padding.data(), static_cast<std::streamsize>(padding.size()));
    out.write(reinterpret_cast<const char*>(weights.data()),
              static_cast<std::streamsize>(weights.size()));
    // Stream errors persist, so this one check after flush catches a failure in any of the writes
    // above.
    if (!out.flush()) throw FormatError("cannot write " + partialPath.string());
  }
  // The rename is what makes the file appear. A failed write throws before it and leaves only the
  // .partial file.
  std::filesystem::rename(partialPath, finalPath);
}

ModelFile readModelFile(const std::filesystem::path& folder) {
  const auto path = folder / kModelDataFileName;
  std::error_code error;
  // The error_code overload makes an unreadable path count as missing instead of throwing
  // filesystem_error.
  if (!std::filesystem::exists(path, error)) {
    throw FormatError("the folder holds no " + std::string(kModelDataFileName));
  }
  ModelFile file;
  file.mapping = mapModelFile(path);
  const auto bytes = file.mapping->bytes();
  Header header{};
  // The size is checked before memcpy so a short file is never read past its end.
  if (bytes.size() < sizeof(Header)) throw FormatError("the file is too short for its header");
  std::memcpy(&header, bytes.data(), sizeof(Header));
  if (header.magic != kMagic) throw FormatError("the file is not a Hushscribe model");
  if (header.version != 1 && header.version != kFormatVersion) {
    throw FormatError("format version " + std::to_string(header.version) +
                      " is not supported (expected 1 to " + std::to_string(kFormatVersion) + ")");
  }
  checkSections(header, bytes.size());
  const auto graphSection = bytes.subspan(header.graphOffset, header.graphSize);
  if (header.version == 1) {
    file.graph = decodeGraph(graphSection);
  } else {
    decodeGraphs(graphSection, file);
  }
  // The weights span points into the mapping that file.mapping owns, so it must not outlive that
  // pointer.
  file.weights = bytes.subspan(header.weightsOffset, header.weightsSize);
  return file;
}

}  // namespace hushscribe::runtime::format
