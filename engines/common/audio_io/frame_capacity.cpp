#include "engines/common/audio_io/frame_capacity.h"

#include <sndfile.h>

#include <algorithm>

namespace hushscribe::audio_io {
namespace {

// Encodings whose rate follows the signal (FLAC, ALAC, Vorbis, Opus, MPEG) spend next to nothing
// on silence: a constant FLAC block of 65535 frames takes about a dozen bytes. Generous on
// purpose, as a bound for what a byte can hold, not an estimate.
constexpr double kMostFramesPerCompressedByte = 8192;

// Bits each sample takes at the least in a fixed-rate encoding, headers aside; 0 for the
// encodings whose rate follows the signal. FLAC names the bit depth it decodes to as its
// encoding, so its type decides.
double leastBitsPerSample(int format) {
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return 0;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DPCM_8:
      return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_DPCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 32;
    case SF_FORMAT_DOUBLE:
      return 64;
    case SF_FORMAT_G723_40:
      return 5;
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_NMS_ADPCM_32:
      return 4;
    case SF_FORMAT_G723_24:
    case SF_FORMAT_NMS_ADPCM_24:
      return 3;
    case SF_FORMAT_NMS_ADPCM_16:
      return 2;
    case SF_FORMAT_GSM610:
      return 1.6;  // 65 bytes per 320 samples in WAV's packing, 33 per 160 elsewhere
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_DWVW_N:
      return 1;  // a delta of no width still takes its one bit
    default:
      return 0;
  }
}

}  // namespace

std::int64_t mostFramesIn(std::int64_t fileBytes, int format, int channels) {
  if (fileBytes <= 0 || channels <= 0) return 0;
  const double bits = leastBitsPerSample(format);
  const double frames = bits > 0 ? static_cast<double>(fileBytes) * 8 / (bits * channels)
                                 : static_cast<double>(fileBytes) * kMostFramesPerCompressedByte;
  // 2^62 frames is beyond any real file and converts back without overflow.
  constexpr auto kCeiling = static_cast<double>(std::int64_t{1} << 62);
  return static_cast<std::int64_t>(std::min(frames, kCeiling));
}

}  // namespace hushscribe::audio_io
