/*
 * Builds the JSON text of a byte-level BPE tokenizer. The given vocabulary and merges become the
 * BPE model. Each special token is written into the vocabulary under its id and also listed in
 * added_tokens as special and unnormalized.
 */
#include "tools/tokenizer_json.h"

namespace hushscribe::tools {

std::string byteLevelTokenizerJson(nlohmann::json vocabulary,
                                   const std::vector<std::pair<int, std::string>>& specialTokens,
                                   const std::vector<std::string>& merges) {
  nlohmann::json added = nlohmann::json::array();
  for (const auto& [id, text] : specialTokens) {
    // A special token already in the vocabulary takes the given id, replacing its old one.
    vocabulary[text] = id;
    added.push_back({{"id", id},
                     {"content", text},
                     {"single_word", false},
                     {"lstrip", false},
                     {"rstrip", false},
                     {"normalized", false},
                     {"special", true}});
  }
  // The pre-tokenizer and the decoder share these ByteLevel settings and differ only in
  // add_prefix_space.
  const auto byteLevel = [](bool addPrefixSpace) {
    return nlohmann::json{{"type", "ByteLevel"},
                          {"add_prefix_space", addPrefixSpace},
                          {"trim_offsets", true},
                          {"use_regex", true}};
  };
  const nlohmann::json tokenizer = {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer", nullptr},
      {"pre_tokenizer", byteLevel(false)},
      {"post_processor", nullptr},
      {"decoder", byteLevel(true)},
      {"model",
       {{"type", "BPE"},
        {"dropout", nullptr},
        {"unk_token", nullptr},
        {"continuing_subword_prefix", ""},
        {"end_of_word_suffix", ""},
        {"fuse_unk", false},
        {"vocab", std::move(vocabulary)},
        {"merges", merges}}},
  };
  return tokenizer.dump();
}

}  // namespace hushscribe::tools
