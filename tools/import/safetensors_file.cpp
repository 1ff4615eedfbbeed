/*
 * Reads and validates a safetensors file in one pass when it is opened. The file is memory-mapped,
 * the length and the JSON header are parsed, and each tensor's dtype, shape and offsets are
 * checked against the data area before its byte span is kept. Helpers report a faulty entry as
 * std::invalid_argument, which readHeader rewraps as a std::runtime_error naming the file and the
 * tensor.
 */
#include "tools/import/safetensors_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"

namespace hushscribe::checkpoint_import {
namespace {

// Far above any real checkpoint's header (tens of kilobytes for thousands of tensors), far below
// what a corrupt length could make us allocate.
constexpr std::uint64_t kLargestHeader = 100u << 20;
// Caps a single dimension at 2^40 so that the cast to the signed Shape element stays in range.
constexpr std::int64_t kLargestDimension = std::int64_t{1} << 40;

// Only three types exist, so anything that is not f32 is one of the two 16-bit types at 2 bytes
// each.
std::size_t elementSize(StoredType type) { return type == StoredType::f32 ? 4 : 2; }

StoredType storedType(const std::string& dtype) {
  if (dtype == "F32") return StoredType::f32;
  if (dtype == "F16") return StoredType::f16;
  if (dtype == "BF16") return StoredType::bf16;
  throw std::invalid_argument("its type " + dtype + " is not supported (F32, F16 or BF16)");
}

std::uint64_t littleEndian64(const std::byte* bytes) {
  std::uint64_t value = 0;
  // Assembles the value from the last byte down, so byte 0 ends up lowest: 0x10 followed by seven
  // zero bytes reads as 16.
  for (int i = 7; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint64_t>(bytes[i]);
  return value;
}

std::uint64_t unsignedEntry(const nlohmann::json& entry, const char* what) {
  if (!entry.is_number_unsigned()) {
    throw std::invalid_argument(std::string(what) + " is not a whole number");
  }
  return entry.get<std::uint64_t>();
}

runtime::Shape shapeOf(const nlohmann::json& description) {
  const auto found = description.find("shape");
  if (found == description.end() || !found->is_array()) {
    throw std::invalid_argument("it has no shape");
  }
  runtime::Shape shape;
  for (const auto& dimension : *found) {
    const auto value = unsignedEntry(dimension, "a dimension");
    if (value > static_cast<std::uint64_t>(kLargestDimension)) {
      throw std::invalid_argument("a dimension is too large");
    }
    shape.push_back(static_cast<std::int64_t>(value));
  }
  return shape;
}

// The byte count shape × element size, refused when it cannot be a tensor of a file.
std::uint64_t byteCount(const runtime::Shape& shape, StoredType type) {
  std::uint64_t bytes = elementSize(type);
  for (const auto dimension : shape) {
    const auto d = static_cast<std::uint64_t>(dimension);
    // Checks before each multiply that the product stays within 64 bits; a zero dimension makes
    // the count zero and needs no check. For example, shape [2, 3] as F16 gives 2 × 2 × 3 = 12
    // bytes.
    if (d != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / d) {
      throw std::invalid_argument("its shape holds more bytes than any file");
    }
    bytes *= d;
  }
  return bytes;
}

}  // namespace

std::int64_t StoredTensor::count() const {
  return static_cast<std::int64_t>(bytes.size() / elementSize(type));
}

std::vector<float> StoredTensor::toFloats() const {
  // count() is the byte length divided by the element size, so the output holds one float per
  // stored element.
  std::vector<float> values(static_cast<std::size_t>(count()));
  if (type == StoredType::f32) {
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
  }
  // The mapping gives no alignment guarantee for 16-bit elements.
  std::vector<std::uint16_t> narrow(values.size());
  std::memcpy(narrow.data(), bytes.data(), bytes.size());
  if (type == StoredType::f16) {
    runtime::halvesToFloats(narrow.data(), values.data(), values.size());
  } else {
    runtime::bfloat16sToFloats(narrow.data(), values.data(), values.size());
  }
  return values;
}

SafetensorsFile SafetensorsFile::open(const std::filesystem::path& path) {
  files::MappedFile mapping;
  try {
    // Wrapping the error puts the path into the message of any failure to map the file.
    mapping = files::MappedFile::open(path);
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot read " + path.string() + ": " + error.what());
  }
  SafetensorsFile file(path, std::move(mapping));
  // The header is read only after the mapping has been moved into the object, so the spans kept in
  // tensors_ point into the mapping this object owns.
  file.readHeader();
  return file;
}

void SafetensorsFile::readHeader() {
  const auto fail = [&](const std::string& problem) {
    throw std::runtime_error("Damaged safetensors file " + path_.string() + ": " + problem);
  };
  const auto bytes = mapping_.bytes();
  if (bytes.size() < 8) fail("it is shorter than its 8-byte header length");
  const std::uint64_t headerLength = littleEndian64(bytes.data());
  // bytes.size() is at least 8 here, so the subtraction cannot wrap, and the header cap bounds the
  // size of the JSON parse.
  if (headerLength > kLargestHeader || headerLength > bytes.size() - 8) {
    fail("its header length " + std::to_string(headerLength) + " runs past the end of the file");
  }
  const auto* headerStart = reinterpret_cast<const char*>(bytes.data() + 8);
  const nlohmann::json header =
      nlohmann::json::parse(headerStart, headerStart + headerLength, nullptr, false);
  if (!header.is_object()) fail("its header is not a JSON object");
  const auto data = bytes.subspan(8 + headerLength);

  struct Extent {
    std::uint64_t begin, end;
    const std::string* name;
  };
  std::vector<Extent> extents;
  for (const auto& [name, description] : header.items()) {
    if (name == "__metadata__") {
      if (!description.is_object()) fail("its \"__metadata__\" is not an object");
      continue;
    }
    try {
      if (!description.is_object()) throw std::invalid_argument("it is not described by an object");
      const auto dtype = description.find("dtype");
      if (dtype == description.end() || !dtype->is_string()) {
        throw std::invalid_argument("it has no dtype");
      }
      StoredTensor tensor{name, storedType(dtype->get<std::string>()), shapeOf(description), {}};
      const auto offsets = description.find("data_offsets");
      if (offsets == description.end() || !offsets->is_array() || offsets->size() != 2) {
        throw std::invalid_argument("it has no data_offsets [begin, end]");
      }
      const auto begin = unsignedEntry((*offsets)[0], "its data offset");
      const auto end = unsignedEntry((*offsets)[1], "its data offset");
      // Offsets are checked against the data area before the byte count is compared, so the
      // subspan taken below always lies in range.
      if (begin > end || end > data.size()) {
        throw std::invalid_argument("its data [" + std::to_string(begin) + ", " +
                                    std::to_string(end) + ") lies outside the file's " +
                                    std::to_string(data.size()) + " data bytes");
      }
      const auto expected = byteCount(tensor.shape, tensor.type);
      if (end - begin != expected) {
        throw std::invalid_argument("it holds " + std::to_string(end - begin) +
                                    " bytes where its shape and type need " +
                                    std::to_string(expected));
      }
      tensor.bytes = data.subspan(begin, end - begin);
      // The extent keeps a pointer to the map's key, which stays in place as the map grows.
      const auto stored = tensors_.emplace(name, std::move(tensor)).first;
      extents.push_back({begin, end, &stored->first});
    } catch (const std::invalid_argument& problem) {
      fail("tensor \"" + name + "\": " + problem.what());
    }
  }
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  // After sorting by start, an overlap shows as a tensor that starts before its predecessor ends;
  // touching ranges such as [0, 8) and [8, 16) pass.
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].end) {
      fail("tensors \"" + *extents[i - 1].name + "\" and \"" + *extents[i].name + "\" overlap");
    }
  }
}

}  // namespace hushscribe::checkpoint_import
