/*
 * Cuts one decoded window's tokens into transcription segments at timestamp tokens and decides the
 * sample where the next window starts. findSeekPointAndSegments first drops silent windows, then
 * marks the timestamp tokens and takes each pair of consecutive timestamps as a cut. Each token
 * range goes to SegmentMaker, which numbers segments consecutively and offsets their times by the
 * window's start. The new seek comes from the last cutting timestamp, or is the window's end.
 */
#include "engines/whisper/segment_seeker.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

// One timestamp step, which matches the 1/50 s used by samplesOfTimeSteps.
constexpr float kSecondsPerTimeToken = 0.02f;

// The window is silent when its no-speech probability is high and its text is not confidently
// decoded.
bool isSilent(const DecodingResult& result, const DecodingOptions& options) {
  // Without a no-speech threshold, no window is ever silent.
  if (!options.noSpeechThreshold) return false;
  // Text counts as confident only when a log-prob threshold is set and the average exceeds it.
  const bool confidentText =
      options.logProbThreshold && result.avgLogProb > *options.logProbThreshold;
  return !confidentText && result.noSpeechProb > *options.noSpeechThreshold;
}

// The samples of `steps` timestamp steps of 0.02 s, exactly: one step is 1/50 s.
int samplesOfTimeSteps(TokenId steps, int sampleRate) {
  // Multiplies before dividing, in 64 bits, so there is no per-step rounding or int overflow.
  // Example: 150 steps at 16000 Hz is 150 × 16000 / 50 = 48000 samples. The result is truncated
  // toward zero.
  return static_cast<int>(static_cast<long long>(steps) * sampleRate / 50);
}

// Makes the segments of one window from its tokens, numbered on from a count.
class SegmentMaker {
 public:
  SegmentMaker(const DecodingResult& result, const DecodingOptions& options, int firstId, int seek,
               int sampleRate, TokenId specialToken, const WhisperTokenizerWrapper& tokenizer)
      : result_(result),
        options_(options),
        nextId_(firstId),
        seek_(seek),
        timeOffset_(static_cast<float>(seek) / static_cast<float>(sampleRate)),
        specialToken_(specialToken),
        tokenizer_(tokenizer) {}

  // The segment of tokens [begin, end), its times in seconds from the window's start.
  TranscriptionSegment make(std::size_t begin, std::size_t end, float startSeconds,
                            float endSeconds) {
    TranscriptionSegment segment;
    // Each call takes the next id, so ids continue on from allSegmentsCount.
    segment.id = nextId_++;
    segment.seek = seek_;
    segment.start = timeOffset_ + startSeconds;
    segment.end = timeOffset_ + endSeconds;
    const std::span<const TokenId> tokens(result_.tokens.data() + begin, end - begin);
    segment.text = text(tokens);
    segment.tokens.assign(tokens.begin(), tokens.end());
    // The log-probs may be shorter than the tokens; only the overlap is copied, and nothing is
    // copied when begin lies past it.
    const auto logProbEnd = std::min(end, result_.tokenLogProbs.size());
    if (begin < logProbEnd) {
      segment.tokenLogProbs.assign(result_.tokenLogProbs.begin() + static_cast<long>(begin),
                                   result_.tokenLogProbs.begin() + static_cast<long>(logProbEnd));
    }
    segment.temperature = result_.temperature;
    segment.avgLogprob = result_.avgLogProb;
    segment.compressionRatio = result_.compressionRatio;
    segment.noSpeechProb = result_.noSpeechProb;
    return segment;
  }

 private:
  std::string text(std::span<const TokenId> tokens) const {
    if (!options_.skipSpecialTokens) return tokenizer_.decode(tokens);
    std::vector<TokenId> words;
    // Only ids below specialToken reach the decoder; timestamps and other special tokens are
    // dropped.
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(words),
                 [this](TokenId token) { return token < specialToken_; });
    return tokenizer_.decode(words);
  }

  // These are held by reference, so the maker must not outlive the result, the options or the
  // tokenizer.
  const DecodingResult& result_;
  const DecodingOptions& options_;
  int nextId_;
  int seek_;
  float timeOffset_;
  TokenId specialToken_;
  const WhisperTokenizerWrapper& tokenizer_;
};

}  // namespace

SeekPoint SegmentSeeker::findSeekPointAndSegments(const DecodingResult& result,
                                                  const DecodingOptions& options,
                                                  int allSegmentsCount, int currentSeek,
                                                  int segmentSize, int sampleRate,
                                                  TokenId timeToken, TokenId specialToken,
                                                  const WhisperTokenizerWrapper& tokenizer) const {
  const int windowEnd = currentSeek + segmentSize;
  // Silence gives no segment list at all, which differs from an empty one, and skips the whole
  // window.
  if (isSilent(result, options)) return {windowEnd, std::nullopt};

  const auto& tokens = result.tokens;
  const std::size_t count = tokens.size();
  std::vector<bool> isTimestamp(count);
  // Timestamp tokens are all ids at or above timeToken.
  for (std::size_t k = 0; k < count; ++k) isTimestamp[k] = tokens[k] >= timeToken;
  // The last token is normally the end token: these describe the tokens before it.
  const bool threeOrMore = count >= 3;
  const bool singleTimestampEnding =
      threeOrMore && !isTimestamp[count - 3] && isTimestamp[count - 2] && !isTimestamp[count - 1];
  const bool noTimestampEnding =
      threeOrMore && !isTimestamp[count - 3] && !isTimestamp[count - 2] && !isTimestamp[count - 1];

  // The second token of every pair of consecutive timestamps: where a closed segment ends.
  std::vector<std::size_t> sliceIndexes;
  for (std::size_t k = 1; k < count; ++k) {
    if (isTimestamp[k - 1] && isTimestamp[k]) sliceIndexes.push_back(k);
  }

  SegmentMaker maker(result, options, allSegmentsCount, currentSeek, sampleRate, specialToken,
                     tokenizer);
  const auto secondsOf = [&](TokenId timestamp) {
    return static_cast<float>(timestamp - timeToken) * kSecondsPerTimeToken;
  };
  std::vector<TranscriptionSegment> segments;

  if (sliceIndexes.empty()) {
    // One segment over the window; the first time token alone says nothing about its length.
    std::optional<TokenId> lastTimestamp;
    for (const TokenId token : tokens) {
      // The strict comparison ignores <|0.00|>. Example: <|0.00|> text <|4.20|> end gives one
      // segment of 210 × 0.02 = 4.2 s, and seek moves a whole window.
      if (token > timeToken) lastTimestamp = token;
    }
    const float duration = lastTimestamp
                               ? secondsOf(*lastTimestamp)
                               : static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
    segments.push_back(maker.make(0, count, 0.0f, duration));
    return {windowEnd, std::move(segments)};
  }

  // Example: <|0.00|> a <|1.00|> <|1.00|> b <|2.00|> end. The pair gives a cut at 3, and the
  // single ending adds a cut at 6. The segments are tokens 0–2 (0.0–1.0 s) and tokens 3–5 (1.0–2.0
  // s); the end token is left out, and seek moves 2 s from currentSeek.
  if (singleTimestampEnding) {
    std::size_t lastTimestampIndex = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (isTimestamp[k]) lastTimestampIndex = k;
    }
    sliceIndexes.push_back(lastTimestampIndex + 1);
  } else if (noTimestampEnding) {
    // Text after the last pair becomes a final segment that holds the end token; seek then stays
    // at the window's end.
    sliceIndexes.push_back(count);
  }
  std::size_t previous = 0;
  for (const std::size_t index : sliceIndexes) {
    std::optional<TokenId> first;
    std::optional<TokenId> last;
    for (std::size_t k = previous; k < index; ++k) {
      if (!isTimestamp[k]) continue;
      if (!first) first = tokens[k];
      last = tokens[k];
    }
    // A range with no timestamp gets 0 for the missing time.
    segments.push_back(maker.make(previous, index, first ? secondsOf(*first) : 0.0f,
                                  last ? secondsOf(*last) : 0.0f));
    previous = index;
  }

  int newSeek = windowEnd;
  if (!noTimestampEnding) {
    // The start of the last, unfinished segment, or the end of the last closed one.
    const std::size_t k = singleTimestampEnding ? sliceIndexes.back() - 1 : sliceIndexes.back();
    // The token at k is always a timestamp, so the step count is never negative.
    newSeek = currentSeek + samplesOfTimeSteps(tokens[k] - timeToken, sampleRate);
  }
  if (newSeek <= currentSeek) {
    Logging::debug("Window at {} ends at its own start; seeking past it", currentSeek);
    newSeek = windowEnd;
  }
  return {newSeek, std::move(segments)};
}

}  // namespace hushscribe::whisper
