#pragma once

#include <string>

namespace hushscribe::parakeet {

// One line about the machine for load-time logs, with the processors this process may use
// (affinity and quota) beside the machine's:
// "Linux 6.1.0, arch=x86_64, chip=<processor name>, cores=8, usable=2, mem=15.5 GB".
std::string hostSummary();

}  // namespace hushscribe::parakeet
