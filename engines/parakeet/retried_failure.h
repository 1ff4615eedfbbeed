#pragma once

#include <exception>
#include <string>

namespace hushscribe::parakeet {

// Throws the failure of a second attempt with the first attempt's cause added to its description
// ("<second> (first attempt: <first>)"), as the same error type with the same case, so that
// callers matching on it still do. A failure with the first one's description, or of a type not
// known here (rather than as a lesser type), is thrown unchanged.
[[noreturn]] void rethrowWithFirstAttempt(const std::exception_ptr& secondFailure,
                                          const std::string& firstDescription);

}  // namespace hushscribe::parakeet
