/*
 * Rebuilds a second attempt's exception as a subclass of its exact type. The subclass's what()
 * appends the first attempt's description. Catch clauses and case accessors written for the
 * original type therefore keep working.
 */
#include "engines/parakeet/retried_failure.h"

#include <filesystem>
#include <stdexcept>
#include <typeinfo>

#include "engines/common/hub/download_error.h"
#include "engines/common/hub/http_client.h"
#include "engines/parakeet/asr_models_error.h"
#include "engines/parakeet/model_file_error.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::parakeet {
namespace {

// An error of type Error whose description also tells what went wrong before.
template <typename Error>
class WithFirstAttempt final : public Error {
 public:
  // The base is copy-constructed from the caught error, keeping its case and fields. The longer
  // text is built once and stored, so the pointer from what() stays valid for the object's life.
  WithFirstAttempt(const Error& error, const std::string& firstDescription)
      : Error(error),
        description_(std::string(error.what()) + " (first attempt: " + firstDescription + ")") {}

  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

template <typename Error>
void throwIfExactly(const std::exception& failure, const std::string& firstDescription) {
  // typeid on a reference gives the dynamic type, so only an error whose most-derived type is
  // Error matches; a subclass is never sliced down to a base it shares.
  if (typeid(failure) == typeid(Error)) {
    throw WithFirstAttempt<Error>(static_cast<const Error&>(failure), firstDescription);
  }
}

// Every error type a load attempt raises, each matched exactly.
template <typename... Known>
void throwAmendedIfKnown(const std::exception& failure, const std::string& firstDescription) {
  (throwIfExactly<Known>(failure, firstDescription), ...);
}

}  // namespace

void rethrowWithFirstAttempt(const std::exception_ptr& secondFailure,
                             const std::string& firstDescription) {
  try {
    std::rethrow_exception(secondFailure);
  } catch (const std::exception& failure) {
    // The same failure twice says all there is to say.
    if (firstDescription == failure.what()) throw;
    // Since matching is exact, the order of this list does not change the outcome;
    // std::runtime_error matches only errors of exactly that type.
    throwAmendedIfKnown<ModelFileError, AsrModelsError, hub::HuggingFaceDownloadError,
                        hub::TransportError, runtime::RuntimeError,
                        std::filesystem::filesystem_error, std::runtime_error>(failure,
                                                                               firstDescription);
  }
  // Reached when the caught error matched none of the listed types. A failure that is not a
  // std::exception never gets here, because it propagates from the rethrow above.
  std::rethrow_exception(secondFailure);
}

}  // namespace hushscribe::parakeet
