#include "engines/whisper/token_sampler.h"

#include <stdexcept>

namespace hushscribe::whisper {

GreedyTokenSampler::GreedyTokenSampler(float temperature, TokenId eotToken,
                                       DecodingOptions decodingOptions,
                                       std::optional<std::uint64_t> seed)
    : temperature_(temperature),
      eotToken_(eotToken),
      decodingOptions_(std::move(decodingOptions)),
      random_(seed ? *seed : std::random_device{}()) {}

SamplingResult GreedyTokenSampler::update(std::vector<TokenId>, const runtime::MultiArray&,
                                          std::vector<float>) {
  throw std::logic_error("the sampler is being built");
}

SamplingResult GreedyTokenSampler::finalize(std::vector<TokenId> tokens,
                                            std::vector<float> logProbs) const {
  if (tokens.empty() || tokens.back() != eotToken_) {
    tokens.push_back(eotToken_);
    logProbs.push_back(0);
  }
  return {std::move(tokens), std::move(logProbs), true};
}

}  // namespace hushscribe::whisper
