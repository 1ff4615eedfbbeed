#pragma once

#include <cstdint>
#include <optional>
#include <random>

#include "engines/whisper/decoding_options.h"
#include "engines/whisper/token_sampling.h"

namespace hushscribe::whisper {

// Picks the most probable token at temperature 0, and otherwise draws among the options' topK
// most probable tokens of the tempered distribution, in proportion to their probabilities.
class GreedyTokenSampler : public TokenSampling {
 public:
  // `seed` fixes the random draws (for tests); absent, the system's random source seeds them.
  GreedyTokenSampler(float temperature, TokenId eotToken, DecodingOptions decodingOptions,
                     std::optional<std::uint64_t> seed = std::nullopt);

  float temperature() const { return temperature_; }
  TokenId eotToken() const { return eotToken_; }
  const DecodingOptions& decodingOptions() const { return decodingOptions_; }

  SamplingResult update(std::vector<TokenId> tokens, const runtime::MultiArray& logits,
                        std::vector<float> logProbs) override;
  SamplingResult finalize(std::vector<TokenId> tokens, std::vector<float> logProbs) const override;

 private:
  float temperature_;
  TokenId eotToken_;
  DecodingOptions decodingOptions_;
  std::mt19937_64 random_;
};

}  // namespace hushscribe::whisper
