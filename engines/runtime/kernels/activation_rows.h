#pragma once

#include <cstddef>
#include <cstdint>

namespace hushscribe::runtime::kernels {

enum class Activation : std::uint8_t { none, relu, silu, gelu };

// out[i] = f(in[i]) for `count` floats (in and out must not overlap): the float32 results of the
// relu, silu and gelu ops, which use this too, so that a product with the activation folded in
// gives the same bits as the two steps.
void activateRows(Activation activation, const float* in, float* out, std::size_t count);

}  // namespace hushscribe::runtime::kernels
