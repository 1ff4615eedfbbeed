/*
 * Rethrows the stored exception to read its what(); a null pointer or an exception not derived
 * from std::exception gets the fixed text.
 */
#include "engines/common/outcome.h"

#include <stdexcept>

namespace hushscribe {

std::string describe(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "The operation could not be completed.";
}

}  // namespace hushscribe
