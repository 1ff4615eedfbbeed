#pragma once

namespace hushscribe::bench {

// Floating-point operations per CPU-second of one core running independent fused multiply-adds
// (8-wide AVX2 or 16-wide AVX-512, whichever is faster here): the machine's float32 peak.
double measureFmaPeakPerCore();

// Bytes per CPU-second one core reads from a buffer far larger than the caches.
double measureReadBandwidthPerCore();

double threadCpuSeconds();
double processCpuSeconds();

}  // namespace hushscribe::bench
