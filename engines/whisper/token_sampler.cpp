/*
 * Picks the next token from one step's logits. The scores become probabilities by softmax, after
 * division by the temperature when it is not zero. Temperature zero takes the most probable token;
 * any other temperature draws among the topK most probable, in proportion to their probability,
 * using a seedable generator. update returns the tokens and log probabilities with the pick
 * appended, and marks completion when the pick is the end token. finalize makes the sequence end
 * with the end token.
 */
#include "engines/whisper/token_sampler.h"

#include <algorithm>
#include <cmath>

#include "engines/runtime/kernels/vector_routines.h"
#include "engines/whisper/logits_filter_scores.h"
#include "engines/whisper/whisper_error.h"

namespace hushscribe::whisper {

namespace kernels = runtime::kernels;

GreedyTokenSampler::GreedyTokenSampler(float temperature, TokenId eotToken,
                                       DecodingOptions decodingOptions,
                                       std::optional<std::uint64_t> seed)
    : temperature_(temperature),
      eotToken_(eotToken),
      decodingOptions_(std::move(decodingOptions)),
      random_(seed ? *seed : std::random_device{}()) {}

SamplingResult GreedyTokenSampler::update(std::vector<TokenId> tokens,
                                          const runtime::MultiArray& logits,
                                          std::vector<float> logProbs) {
  std::vector<float> probabilities = scoresOf(logits);
  if (probabilities.empty()) {
    throw WhisperError(WhisperError::Case::decodingLogitsFailed, "Unable to decode logits");
  }
  if (temperature_ != 0) {
    for (float& score : probabilities) score /= temperature_;
  }
  kernels::softmax(probabilities, probabilities);

  kernels::IndexedValue chosen{};
  if (temperature_ == 0) {
    chosen = kernels::maximum(probabilities);
  } else {
    // A topK below 1 counts as 1, which always keeps only the top candidate.
    const auto k = static_cast<std::size_t>(std::max(decodingOptions_.topK, 1));
    const auto candidates = kernels::topK(probabilities, k);
    float total = 0;
    for (const auto& candidate : candidates) total += candidate.value;
    chosen = candidates.front();
    // The draw r lies in [0, total); e.g. candidates 0.5, 0.3, 0.2 with r 0.6 give running 0.5,
    // then 0.8 > 0.6, which picks the second. A zero total, or rounding that never passes r,
    // leaves the first candidate.
    if (total > 0) {
      const float r = std::uniform_real_distribution<float>(0, total)(random_);
      float running = 0;
      for (const auto& candidate : candidates) {
        running += candidate.value;
        if (running > r) {
          chosen = candidate;
          break;
        }
      }
    }
  }

  const auto token = static_cast<TokenId>(chosen.index);
  tokens.push_back(token);
  logProbs.push_back(std::log(chosen.value));
  return {std::move(tokens), std::move(logProbs), token == eotToken_};
}

SamplingResult GreedyTokenSampler::finalize(std::vector<TokenId> tokens,
                                            std::vector<float> logProbs) const {
  // An end token appended here is given log probability 0.
  if (tokens.empty() || tokens.back() != eotToken_) {
    tokens.push_back(eotToken_);
    logProbs.push_back(0);
  }
  return {std::move(tokens), std::move(logProbs), true};
}

}  // namespace hushscribe::whisper
