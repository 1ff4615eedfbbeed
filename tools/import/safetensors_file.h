#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engines/common/files/mapped_file.h"
#include "engines/runtime/multi_array.h"

namespace hushscribe::checkpoint_import {

// The element types a checkpoint's weights may be stored in; others are refused by name.
enum class StoredType { f32, f16, bf16 };

// One tensor of a safetensors file: its elements lie in the file's mapping, row-major and
// little-endian, exactly shape × element size bytes.
struct StoredTensor {
  std::string name;
  StoredType type = StoredType::f32;
  runtime::Shape shape;
  std::span<const std::byte> bytes;

  std::int64_t count() const;
  // The elements widened to float32.
  std::vector<float> toFloats() const;
};

// A safetensors file, memory-mapped and checked whole when opened: an 8-byte little-endian header
// length, a JSON header mapping names to dtype, shape and data offsets (relative to the end of the
// header), then the data. Every tensor's bytes lie inside the file, match its shape and type, and
// overlap no other tensor's. Any fault is a std::runtime_error whose text names the file and,
// where it is about one, the tensor.
class SafetensorsFile {
 public:
  static SafetensorsFile open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  // By name; stays valid as long as this object.
  const std::map<std::string, StoredTensor>& tensors() const { return tensors_; }

 private:
  SafetensorsFile(std::filesystem::path path, files::MappedFile mapping)
      : path_(std::move(path)), mapping_(std::move(mapping)) {}
  void readHeader();

  std::filesystem::path path_;
  files::MappedFile mapping_;
  std::map<std::string, StoredTensor> tensors_;
};

}  // namespace hushscribe::checkpoint_import
