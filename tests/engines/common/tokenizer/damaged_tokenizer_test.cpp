/*
 * Checks that BpeTokenizer::loadFromFolder refuses damaged tokenizer files with a TokenizerError
 * whose message names both the file, in quotes, and the problem. Each entry of the damage table is
 * one JSON Patch operation applied on its own to the intact Whisper-like fixture, and
 * expectRefused writes the result as tokenizer.json into a fresh temporary folder before loading
 * it. Further cases damage the text itself, where a JSON value cannot carry the problem. A last
 * test loads the undamaged fixture, so each refusal follows from its one change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engines/common/tokenizer/bpe_tokenizer.h"
#include "tests/engines/common/tokenizer/fixture_tokenizer.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::tokenizer {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// A change to the intact fixture (a JSON Patch operation) and a part of the error it must give.
struct Damage {
  // Streamed into each failed expectation so the damaged case can be told apart.
  const char* name;
  // One JSON Patch operation, as built by edit().
  Json edit;
  // Must appear somewhere in the error message, not as the whole message.
  const char* problem;
};

// Builds one JSON Patch operation. A null value is left out so that "remove" gets no "value"
// member, which also means this helper cannot add or replace with a JSON null.
Json edit(const char* operation, const char* path, Json value = nullptr) {
  Json change = {{"op", operation}, {"path", path}};
  if (!value.is_null()) change["value"] = std::move(value);
  return change;
}

// Paths ending in "/-" append to an array. Printable bytes are their own symbol with id equal to
// the byte value, so id 65 is already taken by "A", both for a new vocabulary entry and for an
// added token.
const std::vector<Damage> kDamages = {
    {"no model", edit("remove", "/model"), "no \"model\""},
    {"a word-piece model", edit("replace", "/model/type", "WordPiece"),
     "\"WordPiece\", not \"BPE\""},
    {"a model of no type", edit("remove", "/model/type"), "of no type"},
    {"a vocabulary list", edit("replace", "/model/vocab", Json::array()),
     "\"vocab\" is not an object"},
    {"a negative id", edit("add", "/model/vocab/x", -3), "token \"x\" has the invalid id -3"},
    {"an id that is text", edit("add", "/model/vocab/x", "7"),
     "id of token \"x\" is not an integer"},
    {"a duplicate id", edit("add", "/model/vocab/duplicate", 65), "gives the id 65 to both"},
    {"an id far beyond the vocabulary", edit("add", "/model/vocab/far", 2000000000),
     "the id 2000000000 lies far beyond"},
    {"a merge of an unknown token", edit("add", "/model/merges/-", "q \xE2\x82\xAC"),
     "second part \"\xE2\x82\xAC\" is not in the vocabulary"},
    {"a merge whose result is unknown", edit("add", "/model/merges/-", "q z"),
     "result \"qz\" is not in the vocabulary"},
    {"a merge of one token", edit("add", "/model/merges/-", "qz"), "\"qz\" is not two tokens"},
    {"a merge of three tokens", edit("replace", "/model/merges/0", Json::array({"a", "b", "c"})),
     "neither"},
    {"an added token taking a vocabulary id",
     edit("add", "/added_tokens/-", {{"id", 65}, {"content", "<|fr|>"}, {"special", true}}),
     "added token \"<|fr|>\" has the id 65 of \"A\""},
    {"an added token without content", edit("remove", "/added_tokens/0/content"),
     "no \"content\" in an added token"},
    {"a pre-tokenizer that is not byte-level",
     edit("replace", "/pre_tokenizer", {{"type", "Metaspace"}}), "not byte-level"},
    {"a flag that is a number", edit("replace", "/pre_tokenizer/add_prefix_space", 3),
     "unexpected value"},
};

// Loads `content` as a tokenizer file; expects a refusal naming the file and `problem`.
void expectRefused(const std::string& name, const std::string& content, const char* problem) {
  // A fresh folder for each case, so no file from an earlier case can be loaded instead.
  hushscribe::testing::TemporaryFolder folder;
  const auto file = folder / "tokenizer.json";
  std::ofstream(file) << content;
  try {
    BpeTokenizer::loadFromFolder(folder.path());
    // Records the failure and carries on, so the remaining damages still run; an exception other
    // than TokenizerError is not caught here and fails the test.
    ADD_FAILURE() << name << " was accepted";
  } catch (const TokenizerError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"" + file.string() + "\"")) << name;
    EXPECT_THAT(error.what(), HasSubstr(problem)) << name;
  }
}

TEST(DamagedTokenizer, EachProblemIsNamedWithTheFile) {
  const Json intact = testing::whisperLikeFixture().json();
  for (const auto& [name, change, problem] : kDamages) {
    // patch takes an array of operations, so each single change is wrapped in one, and dump gives
    // the text to write.
    expectRefused(name, intact.patch(Json::array({change})).dump(), problem);
  }
  const std::string text = intact.dump();
  // Cutting the compact dump at half its length leaves braces unclosed.
  expectRefused("truncated", text.substr(0, text.size() / 2), "not valid JSON");
  expectRefused("empty", " ", "not valid JSON");
  expectRefused("a list", "[1, 2]", "not a JSON object");
  std::string repeated = text;
  // Edited as text because a Json object holds each key only once. The compact dump has no space
  // in "\"vocab\":{", whose 9 characters end at the brace, so "A":300 becomes the first vocabulary
  // entry and "A" appears again later with id 65.
  repeated.insert(repeated.find("\"vocab\":{") + 9, "\"A\":300,");
  expectRefused("a token listed twice", repeated, "lists \"A\" twice");
}

TEST(DamagedTokenizer, AFileThatIsNotThereOrNoFileIsRefused) {
  hushscribe::testing::TemporaryFolder folder;
  EXPECT_THROW(
      {
        try {
          BpeTokenizer::loadFromFolder(folder.path());
        } catch (const TokenizerError& error) {
          EXPECT_THAT(error.what(), HasSubstr((folder / "tokenizer.json").string()));
          EXPECT_THAT(error.what(), HasSubstr("no such file"));
          // Rethrowing after the message checks lets EXPECT_THROW still see a TokenizerError.
          throw;
        }
      },
      TokenizerError);
  // A directory where the file should be must be refused as well; only the exception type is
  // checked here.
  std::filesystem::create_directory(folder / "tokenizer.json");
  EXPECT_THROW(BpeTokenizer::loadFromFolder(folder.path()), TokenizerError);
}

TEST(DamagedTokenizer, AnIntactFixtureLoads) {
  // The damage table starts from this file, so each refusal above is the damage's doing.
  hushscribe::testing::TemporaryFolder folder;
  testing::whisperLikeFixture().writeTo(folder / "tokenizer.json");
  EXPECT_NO_THROW(BpeTokenizer::loadFromFolder(folder.path()));
}

}  // namespace
}  // namespace hushscribe::tokenizer
