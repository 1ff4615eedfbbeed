/*
 * Builds the tokenizer from a parsed definition in a fixed order: a table by id sized from the
 * largest id, vocabulary entries, added tokens, merges whose parts must already be known, then the
 * token for each single byte. Encoding cuts out literal added tokens, spells each pre-tokenised
 * piece byte by byte and lets the merge table join symbols by rank; decoding concatenates token
 * bytes and repairs UTF-8 once at the end.
 */
#include "engines/common/tokenizer/byte_level_bpe_tokenizer.h"

#include <algorithm>

#include "engines/common/tokenizer/byte_alphabet.h"
#include "engines/common/tokenizer/pre_tokenizer.h"
#include "engines/common/tokenizer/utf8.h"

namespace hushscribe::tokenizer {
namespace {

// Ids index a table; a file with ids far beyond its entry count is refused rather than making
// the table huge. Real vocabularies use every id below their size.
constexpr std::size_t kSpareIdsPerEntry = 4;
constexpr std::size_t kSpareIds = 1024;

// One more than the largest id; throws when that is absurd for the number of entries.
std::size_t tableSize(const TokenizerDefinition& definition) {
  const std::size_t entries = definition.vocabulary.size() + definition.addedTokens.size();
  std::size_t size = 0;
  const auto include = [&](BpeTokenizer::TokenId id) {
    // A negative id converts to a huge index and is refused as well.
    const auto index = static_cast<std::size_t>(id);
    // The bound grows with the entry count: with 1000 entries, any id at or above 1024 + 4 × 1000
    // = 5024 is refused.
    if (index >= kSpareIds + kSpareIdsPerEntry * entries) {
      throw TokenizerError("the id " + std::to_string(id) + " lies far beyond its " +
                           std::to_string(entries) + " tokens");
    }
    size = std::max(size, index + 1);
  };
  for (const auto& entry : definition.vocabulary) include(entry.second);
  for (const auto& added : definition.addedTokens) include(added.id);
  return size;
}

}  // namespace

ByteLevelBpeTokenizer::ByteLevelBpeTokenizer(TokenizerDefinition definition)
    : idsByText_(definition.vocabulary.size() + definition.addedTokens.size()),
      addPrefixSpace_(definition.addPrefixSpace) {
  // Sized once: the index refers to the texts inside.
  tokens_.resize(tableSize(definition));
  // Vocabulary comes before added tokens so that an added token repeating an entry under the same
  // id can be recognised, and both come before merges, whose parts and results must already be
  // indexed.
  addVocabulary(definition);
  addAddedTokens(definition);
  addMerges(definition);
  // The single-character token of each byte, where the vocabulary has one; encodeOrdinary() looks
  // bytes up here rather than searching texts.
  for (unsigned byte = 0; byte < 256; ++byte) {
    byteTokens_[byte] = idsByText_.find(byteSymbol(static_cast<unsigned char>(byte)));
  }
  // An unknown-token text that is not in the index leaves unknownToken_ empty.
  if (definition.unknownToken) unknownToken_ = tokenToId(*definition.unknownToken);
}

void ByteLevelBpeTokenizer::addVocabulary(TokenizerDefinition& definition) {
  for (auto& [text, id] : definition.vocabulary) {
    Token& token = tokens_[static_cast<std::size_t>(id)];
    if (token.known) {
      throw TokenizerError("the vocabulary gives the id " + std::to_string(id) + " to both \"" +
                           token.text + "\" and \"" + text + "\"");
    }
    token = {std::move(text), true, false};
    // A result other than id means the text was already indexed under another id.
    if (idsByText_.insert(token.text, id) != id) {
      throw TokenizerError("the vocabulary lists \"" + token.text + "\" twice");
    }
  }
}

void ByteLevelBpeTokenizer::addAddedTokens(TokenizerDefinition& definition) {
  for (auto& added : definition.addedTokens) {
    Token& token = tokens_[static_cast<std::size_t>(added.id)];
    // The content is registered with the matcher even when it repeats a vocabulary entry, so
    // encode() keeps it whole either way.
    addedTokens_.add(added.content, added.id);
    if (token.known) {
      // Added tokens usually repeat a vocabulary entry under the same id.
      if (token.added || token.text != added.content) {
        throw TokenizerError("the added token \"" + added.content + "\" has the id " +
                             std::to_string(added.id) + " of \"" + token.text + "\"");
      }
      // Marking it added makes decode() emit the text as it is rather than through the byte
      // alphabet.
      token.added = true;
      continue;
    }
    token = {std::move(added.content), true, true};
    if (const TokenId existing = idsByText_.insert(token.text, added.id); existing != added.id) {
      throw TokenizerError("the added token \"" + token.text + "\" has the id " +
                           std::to_string(added.id) + " but is also token " +
                           std::to_string(existing));
    }
  }
}

ByteLevelBpeTokenizer::TokenId ByteLevelBpeTokenizer::idOfKnown(std::string_view text,
                                                                const char* role) const {
  const auto found = idsByText_.find(text);
  if (!found) {
    throw TokenizerError(std::string("a merge's ") + role + " \"" + std::string(text) +
                         "\" is not in the vocabulary");
  }
  return *found;
}

void ByteLevelBpeTokenizer::addMerges(const TokenizerDefinition& definition) {
  merges_.reserve(definition.merges.size());
  std::string merged;
  for (const auto& [left, right] : definition.merges) {
    // The result is the two texts joined, so "Ġ" and "hello" give "Ġhello", which must itself be a
    // token.
    merged.assign(left).append(right);
    // One after the other, so the first unknown part is the one reported.
    const TokenId leftId = idOfKnown(left, "first part");
    const TokenId rightId = idOfKnown(right, "second part");
    // The merge table ranks merges by the order they are added, which is the file's order; a
    // repeated pair keeps its first rank.
    merges_.add(leftId, rightId, idOfKnown(merged, "result"));
  }
}

std::optional<BpeTokenizer::TokenId> ByteLevelBpeTokenizer::tokenToId(
    std::string_view token) const {
  return idsByText_.find(token);
}

std::optional<std::string> ByteLevelBpeTokenizer::idToToken(TokenId id) const {
  // Negative ids, ids past the table and gaps in the table all give nothing.
  if (id < 0 || static_cast<std::size_t>(id) >= tokens_.size()) return std::nullopt;
  const Token& token = tokens_[static_cast<std::size_t>(id)];
  if (!token.known) return std::nullopt;
  return token.text;
}

std::string ByteLevelBpeTokenizer::decode(std::span<const TokenId> ids) const {
  // Bytes first, checked as UTF-8 once at the end: a character may be split across tokens.
  std::string bytes;
  for (const TokenId id : ids) {
    if (id < 0 || static_cast<std::size_t>(id) >= tokens_.size()) continue;
    const Token& token = tokens_[static_cast<std::size_t>(id)];
    if (!token.known) continue;
    bytes += token.added ? token.text : bytesOfSymbols(token.text);
  }
  return replaceInvalidUtf8(bytes);
}

std::vector<BpeTokenizer::TokenId> ByteLevelBpeTokenizer::encode(std::string_view text) const {
  std::vector<TokenId> ids;
  // When "<|en|>" is an added token, "<|en|> hi" yields that token's id and then the ordinary "
  // hi", and only the ordinary part is pre-tokenised and merged.
  for (const auto& segment : addedTokens_.split(text)) {
    if (segment.addedToken) {
      ids.push_back(*segment.addedToken);
    } else {
      encodeOrdinary(segment.text, ids);
    }
  }
  return ids;
}

void ByteLevelBpeTokenizer::encodeOrdinary(std::string_view text, std::vector<TokenId>& ids) const {
  std::string prefixed;
  // Applied to each ordinary segment separately, so text following an added token also gets the
  // space unless it already begins with one.
  if (addPrefixSpace_ && !text.starts_with(' ')) {
    prefixed = ' ';
    prefixed += text;
    text = prefixed;
  }
  std::vector<TokenId> symbols;
  // Each piece is merged on its own, so no token spans two pieces.
  for (const std::string_view piece : splitIntoPieces(text)) {
    symbols.clear();
    for (const char byte : piece) {
      // A byte the vocabulary cannot spell becomes the unknown token, or is left out.
      if (const auto id = byteTokens_[static_cast<unsigned char>(byte)]) {
        symbols.push_back(*id);
      } else if (unknownToken_) {
        symbols.push_back(*unknownToken_);
      }
    }
    merges_.apply(symbols);
    ids.insert(ids.end(), symbols.begin(), symbols.end());
  }
}

}  // namespace hushscribe::tokenizer
