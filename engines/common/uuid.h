#pragma once

#include <string>

namespace hushscribe {

// A random (version 4) UUID in its usual upper-case text form,
// e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Suitable for unguessable file names.
std::string randomUuidString();

}  // namespace hushscribe
