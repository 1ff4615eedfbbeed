#pragma once

namespace hushscribe {

// The waveform's input level from a microphone power reading in dBFS: -45 dB and below (or a
// reading that is not a number) give 0, -12 dB and above give 1, linear in between.
inline double speechLevelFromPower(double decibels) {
  if (!(decibels > -45.0)) return 0.0;
  const double level = (decibels + 45.0) / 33.0;
  return level > 1.0 ? 1.0 : level;
}

}  // namespace hushscribe
