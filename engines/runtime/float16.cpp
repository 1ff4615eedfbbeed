/*
 * Converts between float or double and IEEE binary16 bit patterns, one at a time in software or in
 * bulk. Scalar narrowing splits the sign, exponent and mantissa, deals with NaN, infinity and zero
 * itself, and passes the rest to roundToHalf, which rounds a mantissa of any width. The F16C bulk
 * routines convert eight elements per step and hand the tail to the portable loops, so both paths
 * depend on the scalar code rounding the way the hardware does. Whether F16C is used is decided
 * once and cached.
 */
#include "engines/runtime/float16.h"

#include <immintrin.h>

#include <bit>
#include <cmath>

#include "engines/runtime/kernels/cpu_features.h"

namespace hushscribe::runtime {
namespace {

// Rounds a non-negative finite magnitude given as sign, unbiased exponent and a mantissa of
// `mantissaBits` bits (with the implicit one included) to half precision.
std::uint16_t roundToHalf(std::uint16_t sign, int exponent, std::uint64_t mantissa,
                          int mantissaBits) {
  // Half keeps 11 significant bits for normal numbers; below 2^-14 fewer, down to 2^-24.
  int keptBits = 11;
  // Each binade below 2^-14 keeps one bit fewer. At exponent -16 only 9 bits remain, so 2^-16
  // becomes the subnormal pattern 0x800000 >> 15 = 256, and 256 × 2^-24 = 2^-16.
  if (exponent < -14) keptBits = 11 - (-14 - exponent);
  if (keptBits < 0) return sign;  // below half the smallest subnormal: rounds to zero
  const int dropped = mantissaBits - keptBits;
  std::uint64_t kept = mantissa >> dropped;
  const std::uint64_t remainder = mantissa & ((std::uint64_t{1} << dropped) - 1);
  // dropped is at least 13 for float and 42 for double, so the halfway bit lies inside the
  // discarded part. A remainder above it rounds up, and an exact tie rounds up only when kept is
  // odd, which gives ties to even.
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  if (remainder > half || (remainder == half && (kept & 1))) ++kept;
  if (exponent < -14) {
    // Subnormal (or rounded up into the smallest normal, which the bit pattern carries itself).
    return static_cast<std::uint16_t>(sign | kept);
  }
  // Example: 65520 has mantissa 0xFFF000 at exponent 15. That gives kept 2047 with an exact tie,
  // and the odd kept rounds up to 2048. The carry moves it to exponent 16, and the next check
  // turns that into infinity.
  if (kept == (std::uint64_t{1} << 11)) {  // rounding carried into the next binade
    kept >>= 1;
    ++exponent;
  }
  // The 5-bit exponent field has bias 15, and its all-ones pattern is reserved, so larger
  // exponents saturate to signed infinity.
  if (exponent > 15) return static_cast<std::uint16_t>(sign | 0x7C00);
  // kept & 0x3FF drops the implicit leading one that the exponent field already implies.
  return static_cast<std::uint16_t>(sign | ((exponent + 15) << 10) | (kept & 0x3FF));
}

// Reached only through floatsToHalves when hasHardwareHalfConversion is true. AVX provides the
// 256-bit load and F16C the conversion.
__attribute__((target("avx,f16c"))) void floatsToHalvesF16C(const float* source,
                                                            std::uint16_t* destination,
                                                            std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // _MM_FROUND_TO_NEAREST_INT selects round to nearest even, the same rounding that roundToHalf
    // performs for the tail.
    const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), halves);
  }
  // The last count % 8 elements, zero to seven of them, go through the scalar loop.
  floatsToHalvesPortable(source + i, destination + i, count - i);
}

__attribute__((target("avx,f16c"))) void halvesToFloatsF16C(const std::uint16_t* source,
                                                            float* destination, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
  }
  halvesToFloatsPortable(source + i, destination + i, count - i);
}

}  // namespace

std::uint16_t floatToHalf(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  const std::uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 0xFF) {
    if (fraction == 0) return static_cast<std::uint16_t>(sign | 0x7C00);
    // 0x7E00 sets the quiet bit, so a NaN whose top payload bits are all zero still stays a NaN.
    // The top ten payload bits are kept.
    return static_cast<std::uint16_t>(sign | 0x7E00 | (fraction >> 13));
  }
  if (biased == 0) return sign;  // zero or a float subnormal: far below the half range
  // The 23-bit fraction plus the implicit one makes a 24-bit mantissa, and biased - 127 removes
  // float's exponent bias.
  return roundToHalf(sign, biased - 127, fraction | 0x800000u, 24);
}

std::uint16_t doubleToHalf(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
  if (biased == 0x7FF) {
    if (fraction == 0) return static_cast<std::uint16_t>(sign | 0x7C00);
    return static_cast<std::uint16_t>(sign | 0x7E00 | (fraction >> 42));
  }
  // Double zeros and subnormals lie far below the smallest half subnormal and become signed zero.
  if (biased == 0) return sign;
  const int exponent = biased - 1023;
  // These early exits give what roundToHalf would give: above 16 it saturates, and at -26 and
  // below keptBits is negative.
  if (exponent > 16) return static_cast<std::uint16_t>(sign | 0x7C00);
  if (exponent < -26) return sign;
  // Rounding the 53-bit mantissa once avoids double rounding. Going through float would first
  // round at 24 bits and could land a value exactly on a half-precision tie.
  return roundToHalf(sign, exponent, fraction | (std::uint64_t{1} << 52), 53);
}

float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
  const int biased = (half >> 10) & 0x1F;
  const std::uint32_t fraction = half & 0x3FF;
  if (biased == 0x1F) {
    // For infinity or NaN, the payload moves to the top of float's fraction, and 0x400000 makes
    // any NaN quiet.
    return std::bit_cast<float>(sign | 0x7F800000u | (fraction << 13) | (fraction ? 0x400000u : 0));
  }
  if (biased == 0) {
    // A subnormal half is fraction × 2^-24, e.g. fraction 1 gives 2^-24. Each such value is a
    // normal float, so ldexp is exact. The sign is applied afterwards, so fraction 0 with the sign
    // bit set gives -0.0.
    const float magnitude = std::ldexp(static_cast<float>(fraction), -24);
    return sign ? -magnitude : magnitude;
  }
  // For a normal half, the exponent is rebiased from 15 to 127 and the fraction widened by 13
  // bits; this is exact.
  return std::bit_cast<float>(sign | static_cast<std::uint32_t>(biased - 15 + 127) << 23 |
                              (fraction << 13));
}

void floatsToHalvesPortable(const float* source, std::uint16_t* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

void halvesToFloatsPortable(const std::uint16_t* source, float* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

bool hasHardwareHalfConversion() {
  // The static local runs the CPU check once, on the first call, and its initialisation is
  // thread-safe.
  static const bool available = kernels::hasF16C();
  return available;
}

void floatsToHalves(const float* source, std::uint16_t* destination, std::size_t count) {
  if (hasHardwareHalfConversion()) {
    floatsToHalvesF16C(source, destination, count);
  } else {
    floatsToHalvesPortable(source, destination, count);
  }
}

void halvesToFloats(const std::uint16_t* source, float* destination, std::size_t count) {
  if (hasHardwareHalfConversion()) {
    halvesToFloatsF16C(source, destination, count);
  } else {
    halvesToFloatsPortable(source, destination, count);
  }
}

}  // namespace hushscribe::runtime
