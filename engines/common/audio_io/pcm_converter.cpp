/*
 * Converts float PCM of any channel count into one float channel, resampling with libsoxr only
 * when the rates differ. make() checks the formats and builds the resampler. convert() then loops:
 * it pulls blocks from the caller's callback, has takeInput() turn each one into mono samples in
 * pending_, and moves them through produce() into the output buffer. pending_, pendingOffset_ and
 * inputEnded_ carry over between convert() calls, so a block that is only partly consumed is
 * finished by the next call before the callback is asked again. After the callback reports
 * endOfStream, produce() keeps flushing the resampler until it yields nothing.
 */
#include "engines/common/audio_io/pcm_converter.h"

#include <soxr.h>

#include <algorithm>

namespace hushscribe::audio_io {
namespace {

// Input handed to soxr per call. soxr copies what it is given into its own queue, so one call
// with a whole recording would hold a second copy of it.
constexpr std::size_t kResamplerInputFrames = 16384;

}  // namespace

void PcmConverter::SoxrDeleter::operator()(soxr* resampler) const { soxr_delete(resampler); }

std::unique_ptr<PcmConverter> PcmConverter::make(const AudioFormat& from, const AudioFormat& to,
                                                 ConverterQuality quality) {
  // Only float32 is accepted on either side, and the output must be mono; the input may have any
  // channel count.
  if (!from.isValid() || !to.isValid() || from.commonFormat != SampleFormat::float32 ||
      to.commonFormat != SampleFormat::float32 || to.channelCount != 1) {
    return nullptr;
  }
  soxr* resampler = nullptr;
  // Equal rates need no soxr object: resampler_ stays null and produce() copies the samples
  // straight through.
  if (from.sampleRate != to.sampleRate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t recipe =
        soxr_quality_spec(quality == ConverterQuality::mastering ? SOXR_VHQ : SOXR_HQ, 0);
    soxr_error_t failure = nullptr;
    resampler = soxr_create(from.sampleRate, to.sampleRate, 1, &failure, &io, &recipe, nullptr);
    // A reported error and a null handle both count as failure; whatever was created is released
    // before nothing is returned.
    if (failure != nullptr || resampler == nullptr) {
      soxr_delete(resampler);
      return nullptr;
    }
  }
  return std::unique_ptr<PcmConverter>(new PcmConverter(from, to, resampler));
}

PcmConverter::PcmConverter(const AudioFormat& from, const AudioFormat& to, soxr* resampler)
    : from_(from), to_(to), resampler_(resampler) {}

PcmConverter::~PcmConverter() = default;

ConversionResult PcmConverter::convert(PcmBuffer& output, const ConverterInputBlock& input) {
  // The length is reset first, so the format-mismatch return below also leaves no stale frames in
  // the buffer.
  output.setFrameLength(0);
  if (output.format() != to_) {
    return {ConverterOutputStatus::error, "output buffer format differs from the converter's"};
  }
  float* out = output.channelData(0);
  const std::size_t capacity = output.frameCapacity();
  std::size_t produced = 0;
  // Every exit goes through finish, so the buffer's frame length always equals what was written,
  // even when an error is returned.
  const auto finish = [&](ConverterOutputStatus status, std::string error = {}) {
    output.setFrameLength(produced);
    return ConversionResult{status, std::move(error)};
  };

  while (produced < capacity) {
    // Pending samples are drained before the callback is asked again. Once input has ended, this
    // branch is taken on every pass, which flushes the resampler.
    if (pendingOffset_ < pending_.size() || inputEnded_) {
      std::string error;
      if (produce(out + produced, capacity - produced, produced, error)) continue;
      if (!error.empty()) return finish(ConverterOutputStatus::error, error);
      // After the end of input, a produce() call that moves nothing means the flush is complete.
      if (inputEnded_) return finish(ConverterOutputStatus::endOfStream);
      // Samples are still pending but nothing moved; this is reported as an error instead of
      // looping forever.
      return finish(ConverterOutputStatus::error, "the resampler made no progress");
    }
    auto status = ConverterInputStatus::noDataNow;
    // The request is the space left in the output. takeInput still takes the whole block, whatever
    // its size.
    const PcmBuffer* block = input(capacity - produced, status);
    if (status == ConverterInputStatus::endOfStream) {
      inputEnded_ = true;
      continue;
    }
    // An empty block is treated like noDataNow rather than being looped on.
    if (status == ConverterInputStatus::noDataNow || block == nullptr ||
        block->frameLength() == 0) {
      return finish(ConverterOutputStatus::inputRanDry);
    }
    if (block->format() != from_) {
      return finish(ConverterOutputStatus::error,
                    "input buffer format " + block->format().description() +
                        " differs from the converter's " + from_.description());
    }
    // This is reached only once the previous block is fully consumed, so replacing pending_ loses
    // nothing.
    takeInput(*block);
  }
  return finish(ConverterOutputStatus::haveData);
}

void PcmConverter::takeInput(const PcmBuffer& block) {
  pending_ = averageChannels(block);
  pendingOffset_ = 0;
}

bool PcmConverter::produce(float* out, std::size_t room, std::size_t& produced,
                           std::string& error) {
  const std::size_t remaining = pending_.size() - pendingOffset_;
  std::size_t used = 0;
  std::size_t made = 0;
  if (!resampler_) {
    // Without a resampler, frames map one to one. For example, with room 100 and remaining 250,
    // 100 samples are copied and 150 stay pending.
    used = made = std::min(room, remaining);
    std::copy_n(pending_.data() + pendingOffset_, made, out);
  } else {
    // A null input tells soxr that the stream has ended, which flushes its filter tail.
    const bool flushing = remaining == 0;
    // At most kResamplerInputFrames are offered per call, and used reports how many soxr took.
    // While flushing, the offered length is 0 and used stays 0.
    const soxr_error_t failure = soxr_process(
        resampler_.get(), flushing ? nullptr : pending_.data() + pendingOffset_,
        std::min(remaining, kResamplerInputFrames), flushing ? nullptr : &used, out, room, &made);
    if (failure != nullptr) {
      error = failure;
      return false;
    }
  }
  pendingOffset_ += used;
  produced += made;
  // A false return, meaning neither count moved, lets convert() tell a finished flush or a stall
  // apart from progress.
  return used > 0 || made > 0;
}

// The lambda holds buffer by reference, and handedOver is a mutable capture that flips on the
// first call. Every copy of the callback therefore keeps its own flag.
ConverterInputBlock handOverOnce(const PcmBuffer& buffer, ConverterInputStatus afterwards) {
  return
      [&buffer, afterwards, handedOver = false](std::size_t, ConverterInputStatus& status) mutable {
        if (handedOver) {
          status = afterwards;
          return static_cast<const PcmBuffer*>(nullptr);
        }
        handedOver = true;
        status = ConverterInputStatus::haveData;
        return &buffer;
      };
}

}  // namespace hushscribe::audio_io
