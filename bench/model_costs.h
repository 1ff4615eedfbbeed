#pragma once

#include <filesystem>

namespace hushscribe::bench {

// Floating-point operations of one prediction of the compiled model in `modelFolder`: products,
// convolutions, attention, LSTM cells.
double modelFlops(const std::filesystem::path& modelFolder);

// Bytes of the model's constants: what one prediction reads at least once when it needs every
// weight (a decoder step does, the token table whole for the logits).
double constantBytes(const std::filesystem::path& modelFolder);

}  // namespace hushscribe::bench
