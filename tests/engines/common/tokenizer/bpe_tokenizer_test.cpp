/*
 * Tests BpeTokenizer against a small whisper-like fixture, written to a temporary folder and
 * loaded before each test. The vocabulary is 256 byte tokens, each at its byte's value, plus 13
 * merged and 6 special tokens. The tests look tokens up both ways and decode id sequences,
 * including broken UTF-8. They encode text by merge rank and around special tokens, and compare
 * two ways of writing merges. Thousands of random texts also go through encode and decode to check
 * that the round trip is exact.
 */
#include "engines/common/tokenizer/bpe_tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "tests/engines/common/tokenizer/fixture_tokenizer.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::tokenizer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Ids = std::vector<BpeTokenizer::TokenId>;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class BpeTokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.writeTo(folder_ / "tokenizer.json");
    // loadFromFolder finds the file just written by its name, tokenizer.json.
    tokenizer_ = BpeTokenizer::loadFromFolder(folder_.path());
  }

  int id(const std::string& special) const { return fixture_.specialId(special); }
  // A byte's token id is its unsigned value, so chars above 0x7F do not turn negative.
  int byte(char c) const { return static_cast<unsigned char>(c); }

  hushscribe::testing::TemporaryFolder folder_;
  testing::FixtureTokenizer fixture_ = testing::whisperLikeFixture();
  std::shared_ptr<const BpeTokenizer> tokenizer_;
};

TEST_F(BpeTokenizerTest, LooksTokensUpByTextAndById) {
  EXPECT_EQ(tokenizer_->vocabularySize(), 256u + 13u + 6u);
  struct Case {
    std::string text;
    int id;
  };
  const std::vector<Case> known = {
      {"\xC4\xA0", ' '},       // a space is spelt "Ġ"
      {"\xC4\x8A", '\n'},      // a line feed "Ċ"
      {"\xC4\xA1", 0x7F},      // DEL comes after the 33 controls and the space
      {"\xC5\x83", 0xAD},      // the soft hyphen is the last substitute, "Ń"
      {"\xC3\x83", 0xC3},      // printable Latin-1 stands for itself
      {"\xC4\xA0hello", 260},  // a merged token
      {"<|endoftext|>", id("<|endoftext|>")},
      {"<|startoftranscript|>", id("<|startoftranscript|>")},
      {"<|en|>", id("<|en|>")},
      {"<|0.00|>", id("<|0.00|>")},
  };
  for (const auto& [text, expectedId] : known) {
    EXPECT_EQ(tokenizer_->tokenToId(text), expectedId) << text;
    EXPECT_EQ(tokenizer_->idToToken(expectedId), text) << expectedId;
  }
  // Plain "hello" has no token, since token text spells bytes in the substitute alphabet. "<|fr|>"
  // is not in the fixture, and the empty string names nothing.
  for (const std::string unknown : {"hello", " ", "<|fr|>", ""}) {
    EXPECT_EQ(tokenizer_->tokenToId(unknown), std::nullopt) << unknown;
  }
  // 275 is one past the last id, and the other two are out of range either way.
  for (const int unknownId : {-1, 275, 1 << 30}) {
    EXPECT_EQ(tokenizer_->idToToken(unknownId), std::nullopt) << unknownId;
  }
}

TEST_F(BpeTokenizerTest, DecodesBytesAcrossTokensAndSpecialTokensAsTheirText) {
  struct Case {
    const char* name;
    Ids ids;
    std::string text;
  };
  // Decoding joins the bytes of all tokens before reading them as UTF-8, so a character split
  // across tokens comes out whole. Each incomplete or invalid sequence becomes one U+FFFD, and the
  // byte that cut it short is read afresh. Ids outside the vocabulary add nothing.
  const std::vector<Case> cases = {
      {"merged word with its space", {260, 266, byte('l'), byte('d')}, " hello world"},
      {"a character split over two tokens", {byte('c'), byte('a'), byte('f'), 0xC3, 0xA9}, "café"},
      {"the same character as one merged token", {byte('f'), 262}, "fé"},
      {"a four-byte character in four tokens", {0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {"special tokens verbatim",
       {id("<|startoftranscript|>"), id("<|en|>"), id("<|transcribe|>"), id("<|notimestamps|>"),
        260, id("<|0.00|>"), id("<|endoftext|>")},
       "<|startoftranscript|><|en|><|transcribe|><|notimestamps|> hello<|0.00|><|endoftext|>"},
      {"ending in the middle of a character", {byte('a'), 0xE2, 0x82}, "a" + kReplacement},
      {"a character cut short by the next token", {0xE2, 0x82, byte('x')}, kReplacement + "x"},
      {"a cut character before a special token", {0xC3, id("<|en|>")}, kReplacement + "<|en|>"},
      {"a lone continuation byte", {0xA9, byte('b')}, kReplacement + "b"},
      {"bytes that never occur in UTF-8",
       {0xFF, 0xC0, 0x80},
       kReplacement + kReplacement + kReplacement},
      {"unknown ids are skipped", {-7, byte('o'), 4000, byte('k')}, "ok"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer_->decode(c.ids), c.text) << c.name;
}

TEST_F(BpeTokenizerTest, EncodesByMergeRankWithinEachPiece) {
  struct Case {
    std::string text;
    Ids ids;
  };
  // Each pre-tokenised piece is merged on its own, so no merge crosses pieces: " hello world"
  // becomes 260 for " hello", then 268 for " world".
  const std::vector<Case> cases = {
      // "el" outranks "he": without ranks the word would start with "he".
      {"hello", {byte('h'), 258, byte('o')}},
      {" hello world", {260, 268}},
      // The space before "hello" is the piece's own; a second one stands alone.
      {"hello  hello", {byte('h'), 258, byte('o'), byte(' '), 260}},
      {"it's", {byte('i'), byte('t'), 263}},
      {"café", {byte('c'), byte('a'), byte('f'), 262}},
      {"", {}},
  };
  for (const auto& [text, ids] : cases) {
    EXPECT_THAT(tokenizer_->encode(text), ElementsAreArray(ids)) << text;
  }
}

TEST_F(BpeTokenizerTest, KeepsSpecialTokensWholeWhenEncoding) {
  EXPECT_THAT(tokenizer_->encode("<|startoftranscript|><|en|> hello<|endoftext|>"),
              ElementsAre(id("<|startoftranscript|>"), id("<|en|>"), 260, id("<|endoftext|>")));
  // Text around a special token is merged as if the token were a boundary.
  EXPECT_THAT(tokenizer_->encode("hello<|0.00|> world"),
              ElementsAre(byte('h'), 258, byte('o'), id("<|0.00|>"), 268));
  // Something that only looks like one is ordinary text.
  EXPECT_THAT(tokenizer_->encode("<|en"), ElementsAre(byte('<'), byte('|'), byte('e'), byte('n')));
}

TEST_F(BpeTokenizerTest, MergesWrittenAsPairsMeanTheSame) {
  // This copy of the fixture differs only in how its merges are written, so both tokenizers must
  // encode alike.
  auto pairs = fixture_;
  pairs.mergesAsPairs = true;
  pairs.writeTo(folder_ / "pairs.json");
  const auto fromPairs = BpeTokenizer::loadFromFile(folder_ / "pairs.json");
  for (const std::string text : {"hello world", " hello", "it's café", "hello  hello"}) {
    EXPECT_EQ(fromPairs->encode(text), tokenizer_->encode(text)) << text;
  }
}

// Random text from scripts and character kinds that the pre-tokeniser treats differently.
std::string randomText(std::mt19937& random) {
  // Each range is picked with equal chance whatever its size, so small ranges such as the controls
  // come up as often as the emoji range.
  static const std::vector<std::pair<char32_t, char32_t>> kRanges = {
      {0x20, 0x7E},         // ASCII
      {0x09, 0x0D},         // controls that are white space
      {0x00, 0x1F},         // other controls
      {0xA0, 0x17F},        // Latin-1 and Latin Extended-A
      {0x300, 0x36F},       // combining marks
      {0x391, 0x3C9},       // Greek
      {0x410, 0x44F},       // Cyrillic
      {0x5D0, 0x5EA},       // Hebrew
      {0x660, 0x669},       // Arabic-Indic digits
      {0x2000, 0x206F},     // general punctuation, odd spaces
      {0x3000, 0x30FF},     // CJK punctuation, kana
      {0x4E00, 0x4FFF},     // CJK ideographs
      {0xFFF0, 0xFFFD},     // specials
      {0x1F300, 0x1F64F},   // emoji
      {0x10000, 0x10FFFF},  // anything beyond the BMP
  };
  static const std::vector<std::string> kFragments = {"'s",     "'ll",           " ",  "  ",   "\n",
                                                      "<|en|>", "<|endoftext|>", "<|", "hello"};
  std::string text;
  // Each text has up to 24 pieces, each a character or a fragment, and zero pieces gives the empty
  // text.
  const int length = std::uniform_int_distribution<int>(0, 24)(random);
  for (int i = 0; i < length; ++i) {
    // The 3 values past the last range index pick a fragment, so about 3 picks in 18 insert
    // special tokens, contractions, spaces or a word.
    const auto pick = std::uniform_int_distribution<std::size_t>(0, kRanges.size() + 2)(random);
    if (pick >= kRanges.size()) {
      text +=
          kFragments[std::uniform_int_distribution<std::size_t>(0, kFragments.size() - 1)(random)];
      continue;
    }
    char32_t c =
        std::uniform_int_distribution<char32_t>(kRanges[pick].first, kRanges[pick].second)(random);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // surrogates are no characters
    // UTF-8 written out here, so the test does not lean on the tokenizer's own encoder.
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes carry 11 bits; for U+00E9 they are 0xC3 then 0xA9.
      text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      text += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return text;
}

TEST_F(BpeTokenizerTest, DecodingAnEncodedTextGivesItBack) {
  // A fixed seed makes every run draw the same 4000 texts, so a failing round can be reproduced.
  std::mt19937 random(20240611);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = randomText(random);
    const Ids ids = tokenizer_->encode(text);
    // Every id produced must be known to the tokenizer, not merely decode to the right text.
    for (const auto tokenId : ids) {
      ASSERT_TRUE(tokenizer_->idToToken(tokenId).has_value()) << tokenId;
    }
    // The round trip must be exact, including text that looks like special tokens, odd spaces and
    // controls.
    ASSERT_EQ(tokenizer_->decode(ids), text) << "round " << round;
  }
}

TEST_F(BpeTokenizerTest, EncodingBytesThatAreNotUtf8KeepsThem) {
  const std::string bytes = "a\xFF\xC3 hello\x80";
  const Ids ids = tokenizer_->encode(bytes);
  // Invalid bytes still encode, each as its own byte token; 0xC3 before a space is a cut
  // character.
  EXPECT_THAT(ids, ElementsAre(byte('a'), 0xFF, 0xC3, 260, 0x80));
  // Decoding turns each invalid byte into U+FFFD, so for such input the round trip does not give
  // the bytes back.
  EXPECT_EQ(tokenizer_->decode(ids), "a" + kReplacement + kReplacement + " hello" + kReplacement);
}

}  // namespace
}  // namespace hushscribe::tokenizer
