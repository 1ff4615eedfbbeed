#include "engines/common/tokenizer/tokenizer_definition.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace hushscribe::tokenizer {
namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& problem) { throw TokenizerError(problem); }

const Json& member(const Json& object, const char* name, const char* where) {
  const auto found = object.find(name);
  if (found == object.end()) fail(std::string("it has no \"") + name + "\" in " + where);
  return *found;
}

TokenizerDefinition::TokenId tokenId(const Json& value, const std::string& token) {
  if (!value.is_number_integer()) fail("the id of token \"" + token + "\" is not an integer");
  const auto id = value.get<std::int64_t>();
  if (id < 0 || id > std::numeric_limits<TokenizerDefinition::TokenId>::max()) {
    fail("token \"" + token + "\" has the invalid id " + std::to_string(id));
  }
  return static_cast<TokenizerDefinition::TokenId>(id);
}

// "a b" (the older form) or ["a", "b"].
std::pair<std::string, std::string> mergeOf(const Json& merge) {
  if (merge.is_string()) {
    const auto& text = merge.get_ref<const std::string&>();
    const auto space = text.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 == text.size() ||
        text.find(' ', space + 1) != std::string::npos) {
      fail("the merge \"" + text + "\" is not two tokens separated by one space");
    }
    return {text.substr(0, space), text.substr(space + 1)};
  }
  if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
    return {merge[0].get<std::string>(), merge[1].get<std::string>()};
  }
  fail("the merge " + merge.dump() + " is neither \"a b\" nor [\"a\", \"b\"]");
}

// Whether a pre-tokenizer (possibly a sequence of them) includes the byte-level one; sets
// `addPrefixSpace` from it.
bool findByteLevel(const Json& preTokenizer, bool& addPrefixSpace) {
  if (!preTokenizer.is_object()) return false;
  const std::string type = preTokenizer.value("type", "");
  if (type == "ByteLevel") {
    addPrefixSpace = preTokenizer.value("add_prefix_space", false);
    return true;
  }
  if (type != "Sequence") return false;
  const auto steps = preTokenizer.find("pretokenizers");
  if (steps == preTokenizer.end() || !steps->is_array()) return false;
  for (const auto& step : *steps) {
    if (findByteLevel(step, addPrefixSpace)) return true;
  }
  return false;
}

void readModel(const Json& model, TokenizerDefinition& definition) {
  if (!model.is_object()) fail("its \"model\" is not an object");
  const auto type = model.find("type");
  if (type == model.end() || !type->is_string() || type->get_ref<const std::string&>() != "BPE") {
    fail("its model is " + (type == model.end() ? std::string("of no type") : type->dump()) +
         ", not \"BPE\"");
  }
  const Json& vocabulary = member(model, "vocab", "its model");
  if (!vocabulary.is_object()) fail("its \"vocab\" is not an object");
  definition.vocabulary.reserve(vocabulary.size());
  for (const auto& [token, id] : vocabulary.items()) {
    definition.vocabulary.emplace_back(token, tokenId(id, token));
  }
  const Json& merges = member(model, "merges", "its model");
  if (!merges.is_array()) fail("its \"merges\" is not a list");
  definition.merges.reserve(merges.size());
  for (const auto& merge : merges) definition.merges.push_back(mergeOf(merge));
  const auto unknown = model.find("unk_token");
  if (unknown != model.end() && unknown->is_string()) {
    definition.unknownToken = unknown->get<std::string>();
  }
}

void readAddedTokens(const Json& document, TokenizerDefinition& definition) {
  const auto added = document.find("added_tokens");
  if (added == document.end() || added->is_null()) return;
  if (!added->is_array()) fail("its \"added_tokens\" is not a list");
  for (const auto& token : *added) {
    if (!token.is_object()) fail("an added token is not an object");
    const Json& content = member(token, "content", "an added token");
    if (!content.is_string()) fail("an added token's content is not text");
    const auto& text = content.get_ref<const std::string&>();
    definition.addedTokens.push_back({tokenId(member(token, "id", "an added token"), text), text,
                                      token.value("special", false)});
  }
}

}  // namespace

TokenizerDefinition parseTokenizerDefinition(std::string_view json) {
  Json document;
  try {
    document = Json::parse(json);
  } catch (const Json::exception& error) {
    fail(std::string("it is not valid JSON (") + error.what() + ")");
  }
  if (!document.is_object()) fail("it is not a JSON object");
  TokenizerDefinition definition;
  try {
    readModel(member(document, "model", "the file"), definition);
    readAddedTokens(document, definition);
    const auto preTokenizer = document.find("pre_tokenizer");
    if (preTokenizer != document.end() && !preTokenizer->is_null() &&
        !findByteLevel(*preTokenizer, definition.addPrefixSpace)) {
      fail("its pre-tokenizer is not byte-level");
    }
  } catch (const Json::exception& error) {
    // A member of an unexpected kind (a number where a flag belongs...).
    fail(std::string("it holds an unexpected value (") + error.what() + ")");
  }
  return definition;
}

}  // namespace hushscribe::tokenizer
