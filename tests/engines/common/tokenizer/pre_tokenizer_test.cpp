#include "engines/common/tokenizer/pre_tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hushscribe::tokenizer {
namespace {

TEST(PreTokenizer, SplitsAsTheBytelevelPatternDoes) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"Hello world", {"Hello", " world"}},
      {"it's done", {"it", "'s", " done"}},
      {"I'll we've they're I'm he'd don't",
       {"I", "'ll", " we", "'ve", " they", "'re", " I", "'m", " he", "'d", " don", "'t"}},
      {"'S 'x", {"'", "S", " '", "x"}},  // contractions are lower case; a bare quote is other
      {"a  b", {"a", " ", " b"}},        // the last space of a run joins the word after it
      {"a \n b", {"a", " \n", " b"}},
      {"a\n\nb", {"a", "\n", "\n", "b"}},  // only a space (U+0020) leads a word
      {"x   ", {"x", "   "}},              // white space at the end stays one piece
      {" ", {" "}},
      {"abc123 45", {"abc", "123", " 45"}},
      {"hello!!! ok?", {"hello", "!!!", " ok", "?"}},
      {"3.14", {"3", ".", "14"}},
      {"h\xC3\xA9llo w\xC3\xB6rld", {"h\xC3\xA9llo", " w\xC3\xB6rld"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xE3\x83\x86\xE3\x82\xAD",
       {"\xE6\x97\xA5\xE6\x9C\xAC", " \xE3\x83\x86\xE3\x82\xAD"}},
      {"\xE2\x85\xAB\xC2\xBD\xD9\xA3", {"\xE2\x85\xAB\xC2\xBD\xD9\xA3"}},  // Ⅻ ½ ٣ are numbers
      {"\xE3\x80\x80word", {"\xE3\x80\x80", "word"}},  // the ideographic space is white space
      {"\xC2\xA0word", {"\xC2\xA0", "word"}},          // so is the no-break space
      {"e\xCC\x81t\xC3\xA9", {"e", "\xCC\x81", "t\xC3\xA9"}},  // a combining mark is no letter
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80 x", {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", " x"}},
      {"a\xFF\xC3 b", {"a", "\xFF\xC3", " b"}},  // bytes that are not UTF-8 are "other"
      {"<|en|>", {"<|", "en", "|>"}},
      {"", {}},
  };
  for (const auto& [text, pieces] : cases) {
    const auto found = splitIntoPieces(text);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), pieces) << text;
  }
}

}  // namespace
}  // namespace hushscribe::tokenizer
