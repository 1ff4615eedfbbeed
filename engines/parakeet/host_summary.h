#pragma once

#include <string>

namespace hushscribe::parakeet {

// One line about the machine for load-time logs:
// "Linux 6.1.0, arch=x86_64, chip=<processor name>, cores=8, mem=15.5 GB".
std::string hostSummary();

}  // namespace hushscribe::parakeet
