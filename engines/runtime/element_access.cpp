/*
 * Reads or writes one element of any array type as a double, with the element type chosen at run
 * time; weight storage types throw std::logic_error.
 */
#include "engines/runtime/element_access.h"

namespace hushscribe::runtime {

double loadAsDouble(DataType type, std::byte* data, std::int64_t offset) {
  return dispatchDataType(type, [&]<typename T>(std::type_identity<T>) {
    return static_cast<double>(loadElement(elementPointer<T>(data, offset)));
  });
}

void storeFromDouble(DataType type, std::byte* data, std::int64_t offset, double value) {
  dispatchDataType(type, [&]<typename T>(std::type_identity<T>) {
    storeElement(elementPointer<T>(data, offset), value);
  });
}

}  // namespace hushscribe::runtime
