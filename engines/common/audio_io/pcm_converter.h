#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/common/audio_io/audio_format.h"
#include "engines/common/audio_io/pcm_buffer.h"

struct soxr;

namespace hushscribe::audio_io {

// What the input callback reports along with the buffer it hands over.
enum class ConverterInputStatus {
  haveData,     // the returned buffer holds input
  noDataNow,    // nothing now; convert() returns inputRanDry and may be called again later
  endOfStream,  // no more input will come; the resampler is flushed
};

enum class ConverterOutputStatus {
  haveData,     // the output is full; call again for more
  inputRanDry,  // the callback had nothing for now
  endOfStream,  // all input has been converted and flushed
  error,
};

enum class ConverterQuality {
  standard,   // soxr's high-quality recipe (20-bit)
  mastering,  // the highest recipe soxr offers for float output (28-bit, very high quality)
};

struct ConversionResult {
  ConverterOutputStatus status;
  std::string error;  // set with ConverterOutputStatus::error
};

// Asked for input whenever the converter has consumed what it was given; the argument is the
// number of output frames still wanted. The returned buffer only needs to stay valid until the
// next call of the callback.
using ConverterInputBlock =
    std::function<const PcmBuffer*(std::size_t framesWanted, ConverterInputStatus& status)>;

// A block-driven converter from float PCM of any channel count to one float channel at another
// (or the same) rate. Channels are averaged, then resampled with libsoxr. The converter keeps
// its filter state between convert() calls, so a signal can be fed and collected in pieces.
class PcmConverter {
 public:
  // Nothing when either format is unusable, the target has more than one channel, or soxr
  // refuses the rate pair.
  static std::unique_ptr<PcmConverter> make(const AudioFormat& from, const AudioFormat& to,
                                            ConverterQuality quality = ConverterQuality::standard);
  ~PcmConverter();
  PcmConverter(const PcmConverter&) = delete;
  PcmConverter& operator=(const PcmConverter&) = delete;

  const AudioFormat& inputFormat() const { return from_; }
  const AudioFormat& outputFormat() const { return to_; }

  // Fills the output (frame length reset to 0 first) until it is full, the callback has nothing
  // for now, or the stream is flushed.
  ConversionResult convert(PcmBuffer& output, const ConverterInputBlock& input);

 private:
  struct SoxrDeleter {
    void operator()(soxr* resampler) const;
  };
  PcmConverter(const AudioFormat& from, const AudioFormat& to, soxr* resampler);
  void takeInput(const PcmBuffer& block);
  // Moves pending (or, at the end, flushed) samples into out; returns false when nothing moved.
  bool produce(float* out, std::size_t room, std::size_t& produced, std::string& error);

  AudioFormat from_;
  AudioFormat to_;
  std::unique_ptr<soxr, SoxrDeleter> resampler_;  // null when the rates are equal
  std::vector<float> pending_;                    // mono input not yet consumed
  std::size_t pendingOffset_ = 0;
  bool inputEnded_ = false;
};

// An input callback that hands over `buffer` on its first call and answers `afterwards` (with no
// buffer) on every later call. The buffer must outlive the conversion.
ConverterInputBlock handOverOnce(const PcmBuffer& buffer, ConverterInputStatus afterwards);

}  // namespace hushscribe::audio_io
