/*
 * Opens a PyTorch zip checkpoint, decodes its tensor table from the pickle member, and reads
 * tensor elements from the storage members in place. The constructor finds the single
 * "<prefix>/data.pkl" member and has readTorchPickle turn it into TensorRecords. It then validates
 * every record with checkView and a byte-size check before any caller sees it. storageOf maps a
 * record's key to the member "<prefix>/data/<key>". floats relies on those checks when it walks a
 * view by its strides.
 */
#include "tools/checkpoints/torch_checkpoint.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/float16.h"
#include "tools/checkpoints/byte_cursor.h"
#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::checkpoints {
namespace {

// The upper bound on any tensor's storage size, dimension, stride and element count.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 40;

// The prefix of the one "<prefix>/data.pkl" member.
std::string picklePrefix(const ZipArchive& zip, const std::string& label) {
  std::string prefix;
  int found = 0;
  for (const auto& member : zip.members()) {
    const auto slash = member.name.find('/');
    // Matches names whose first '/' is followed by exactly "data.pkl": "model/data.pkl" gives the
    // prefix "model", while "a/b/data.pkl" has "/b/data.pkl" after its first slash and is not
    // counted.
    if (slash != std::string::npos && member.name.substr(slash) == "/data.pkl") {
      prefix = member.name.substr(0, slash);
      ++found;
    }
  }
  // Zero candidates and several candidates are both refused, so prefix_ names a single archive
  // root.
  if (found != 1) throw CheckpointError(label + ": no single \"<archive>/data.pkl\" member");
  return prefix;
}

std::string describe(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return text + "]";
}

// The number of elements, and the highest storage index the view reaches (-1 when empty).
void checkView(const TensorRecord& tensor, const std::string& where) {
  // Each axis needs both a size and a stride, and at most eight axes are accepted.
  if (tensor.shape.size() != tensor.strides.size() || tensor.shape.size() > 8) {
    throw CheckpointError(where + ": size and stride disagree");
  }
  if (tensor.storageOffset < 0 || tensor.storageElements < 0 ||
      tensor.storageElements > kMaxElements) {
    throw CheckpointError(where + ": bad storage offset or size");
  }
  // reach ends as the storage index of the view's last element, the offset plus (size - 1) *
  // stride over every axis: shape [2, 3], strides [3, 1] and offset 4 give 4 + 3 + 2 = 9, which
  // needs 10 stored elements.
  std::int64_t count = 1, reach = tensor.storageOffset;
  for (std::size_t i = 0; i < tensor.shape.size(); ++i) {
    const auto size = tensor.shape[i], stride = tensor.strides[i];
    if (size < 0 || stride < 0 || size > kMaxElements || stride > kMaxElements) {
      throw CheckpointError(where + ": bad shape " + describe(tensor.shape));
    }
    count *= size;
    if (count > kMaxElements) throw CheckpointError(where + ": too many elements");
    // A zero-size axis adds nothing to reach and makes count zero, and the bounds check below is
    // then skipped.
    if (size > 0) reach += (size - 1) * stride;
  }
  if (count > 0 && reach >= tensor.storageElements) {
    throw CheckpointError(where + ": its elements lie outside its storage (" +
                          std::to_string(reach + 1) + " needed, " +
                          std::to_string(tensor.storageElements) + " stored)");
  }
}

}  // namespace

// Members are initialised in declaration order (label_, zip_, prefix_), which is why zip_ can use
// label_ and prefix_ can use both.
TorchCheckpoint::TorchCheckpoint(std::span<const std::byte> archive, std::string label)
    : label_(std::move(label)), zip_(archive, label_), prefix_(picklePrefix(zip_, label_)) {
  // picklePrefix has just found this member, so find returns it here.
  tensors_ = readTorchPickle(zip_.find(prefix_ + "/data.pkl")->bytes, label_);
  for (const auto& tensor : tensors_) {
    const std::string where = label_ + ": tensor \"" + tensor.name + "\"";
    checkView(tensor, where);
    const auto storage = storageOf(tensor);
    // The storage must hold exactly storageElements elements of the type's width: 100 float16
    // elements need 200 bytes, and a larger member is refused as well as a smaller one.
    const auto expected =
        static_cast<std::uint64_t>(tensor.storageElements) * elementSize(tensor.type);
    if (storage.size() != expected) {
      throw CheckpointError(where + ": storage \"" + tensor.storageKey + "\" holds " +
                            std::to_string(storage.size()) + " bytes, " + std::to_string(expected) +
                            " expected");
    }
  }
}

std::span<const std::byte> TorchCheckpoint::storageOf(const TensorRecord& tensor) const {
  const auto* member = zip_.find(prefix_ + "/data/" + tensor.storageKey);
  if (!member) {
    throw CheckpointError(label_ + ": tensor \"" + tensor.name + "\": storage \"" +
                          tensor.storageKey + "\" is missing from the archive");
  }
  return member->bytes;
}

const TensorRecord* TorchCheckpoint::find(const std::string& name) const {
  const auto found = std::find_if(tensors_.begin(), tensors_.end(),
                                  [&](const TensorRecord& t) { return t.name == name; });
  return found == tensors_.end() ? nullptr : &*found;
}

std::vector<float> TorchCheckpoint::floats(const TensorRecord& tensor) const {
  if (tensor.type != StorageType::float32 && tensor.type != StorageType::float16 &&
      tensor.type != StorageType::bfloat16) {
    throw CheckpointError(label_ + ": tensor \"" + tensor.name + "\" is " + typeName(tensor.type) +
                          ", a floating-point type was expected");
  }
  const auto storage = storageOf(tensor);
  const std::size_t width = elementSize(tensor.type);
  std::int64_t count = 1;
  for (const auto size : tensor.shape) count *= size;
  std::vector<float> values(static_cast<std::size_t>(count));
  std::vector<std::int64_t> index(tensor.shape.size(), 0);
  // at is the storage index of the current element and starts at the view's offset.
  std::int64_t at = tensor.storageOffset;
  for (auto& value : values) {
    const auto element = storage.subspan(static_cast<std::size_t>(at) * width, width);
    // The element's width bytes are assembled into one integer and then interpreted according to
    // the storage type.
    const auto bits = readLittleEndian(element, width);
    if (tensor.type == StorageType::float32) {
      const auto word = static_cast<std::uint32_t>(bits);
      std::memcpy(&value, &word, sizeof value);
    } else if (tensor.type == StorageType::float16) {
      value = runtime::halfToFloat(static_cast<std::uint16_t>(bits));
    } else {
      value = runtime::bfloat16ToFloat(static_cast<std::uint16_t>(bits));
    }
    // Steps through the view in row-major order.
    for (std::size_t axis = index.size(); axis-- > 0;) {
      at += tensor.strides[axis];
      if (++index[axis] < tensor.shape[axis]) break;
      at -= tensor.strides[axis] * tensor.shape[axis];
      index[axis] = 0;
    }
  }
  return values;
}

}  // namespace hushscribe::checkpoints
