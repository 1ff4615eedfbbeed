/*
 * Turns a tokenizer file's text into a TokenizerDefinition. readTokenizerJson parses it in one
 * pass and hands over the vocabulary and merge lists, which are moved in unchecked. The rest of
 * the document is then checked: a "model" of type "BPE" whose tables have the right kinds, the
 * added tokens, and a pre-tokenizer that is absent, null or includes the byte-level one. Every
 * problem surfaces as a TokenizerError, including nlohmann type errors from reading a member of
 * the wrong kind.
 */
#include "engines/common/tokenizer/tokenizer_definition.h"

#include "engines/common/tokenizer/tokenizer_json_reader.h"

namespace hushscribe::tokenizer {
namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& problem) { throw TokenizerError(problem); }

// Throws naming the missing key and where it was looked for, e.g. "it has no "model" in the file".
const Json& member(const Json& object, const char* name, const char* where) {
  const auto found = object.find(name);
  if (found == object.end()) fail(std::string("it has no \"") + name + "\" in " + where);
  return *found;
}

// Whether a pre-tokenizer (possibly a sequence of them) includes the byte-level one; sets
// `addPrefixSpace` from it.
bool findByteLevel(const Json& preTokenizer, bool& addPrefixSpace) {
  // Anything but an object, or an object of another type, is not byte-level; a Sequence is
  // searched depth first, and its first byte-level step sets the flag.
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
  // dump() writes the type as JSON, so a WordPiece model reads "its model is "WordPiece", not
  // "BPE"".
  if (type == model.end() || !type->is_string() || type->get_ref<const std::string&>() != "BPE") {
    fail("its model is " + (type == model.end() ? std::string("of no type") : type->dump()) +
         ", not \"BPE\"");
  }
  // The reader has taken the tables' entries out; what is left shows their kind.
  if (!member(model, "vocab", "its model").is_object()) fail("its \"vocab\" is not an object");
  if (!member(model, "merges", "its model").is_array()) fail("its \"merges\" is not a list");
  // A null or non-text unk_token is ignored, leaving unknownToken empty.
  const auto unknown = model.find("unk_token");
  if (unknown != model.end() && unknown->is_string()) {
    definition.unknownToken = unknown->get<std::string>();
  }
}

void readAddedTokens(const Json& document, TokenizerDefinition& definition) {
  const auto added = document.find("added_tokens");
  // A missing or null list means no added tokens.
  if (added == document.end() || added->is_null()) return;
  if (!added->is_array()) fail("its \"added_tokens\" is not a list");
  for (const auto& token : *added) {
    if (!token.is_object()) fail("an added token is not an object");
    const Json& content = member(token, "content", "an added token");
    if (!content.is_string()) fail("an added token's content is not text");
    const auto& text = content.get_ref<const std::string&>();
    const Json& id = member(token, "id", "an added token");
    if (!id.is_number_integer()) fail("the id of token \"" + text + "\" is not an integer");
    // "special" defaults to false; a non-boolean one throws a JSON type error, which the catch
    // below turns into a TokenizerError.
    definition.addedTokens.push_back(
        {checkedTokenId(id.get<std::int64_t>(), text), text, token.value("special", false)});
  }
}

}  // namespace

TokenizerDefinition parseTokenizerDefinition(std::string_view json) {
  TokenizerJson read = readTokenizerJson(json);
  const Json& document = read.document;
  if (!document.is_object()) fail("it is not a JSON object");
  TokenizerDefinition definition;
  // The lists are taken before the checks below; if a check fails they are discarded with the
  // definition.
  definition.vocabulary = std::move(read.vocabulary);
  definition.merges = std::move(read.merges);
  try {
    readModel(member(document, "model", "the file"), definition);
    readAddedTokens(document, definition);
    const auto preTokenizer = document.find("pre_tokenizer");
    // Without a pre-tokenizer the file is accepted and addPrefixSpace stays false.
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
