#pragma once

#include <cstdint>

namespace hushscribe::runtime {

// The most working memory one prediction of a model may need unless its configuration says
// otherwise: a quarter of the machine's physical memory, leaving the rest to the weights, the
// program and everything else the user runs. A model file that declares more is refused when it
// loads, rather than exhausting the machine when it runs.
std::uint64_t machineWorkingMemoryLimit();

}  // namespace hushscribe::runtime
