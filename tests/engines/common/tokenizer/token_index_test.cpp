#include "engines/common/tokenizer/token_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushscribe::tokenizer {
namespace {

TEST(TokenIndex, FindsEveryTextAfterGrowingAndKeepsTheFirstIdOfARepeatedText) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back('t' + std::to_string(i * 7919 % 100003));
  texts.emplace_back();  // the empty text is a text like any other
  TokenIndex index;      // sized for nothing: grows many times
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(index.insert(texts[i], static_cast<int>(i)), static_cast<int>(i));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(index.find(texts[i]), static_cast<int>(i)) << texts[i];
    EXPECT_EQ(index.insert(texts[i], 99999), static_cast<int>(i));
  }
  for (const std::string missing : {"t", "t1 ", "x0", "T0"}) {
    EXPECT_EQ(index.find(missing), std::nullopt) << missing;
  }
}

}  // namespace
}  // namespace hushscribe::tokenizer
