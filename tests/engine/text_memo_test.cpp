// The memo answers by a text's content, whatever address the text is asked at: a buffer
// reused for another text, or the same text in another buffer, gets what its content was
// given, and a memo that starts afresh forgets everything.
#include "engine/text_memo.h"

#include <gtest/gtest.h>

#include <string>

namespace os {
namespace {

TEST(TextMemo, AnswersByContentWhereverTheTextStands) {
  text_memo<int> memo;
  std::string buffer = "x + 1";
  memo.remember(buffer, 1);
  memo.remember("y * 2", 2);
  ASSERT_NE(memo.find(buffer), nullptr);
  EXPECT_EQ(*memo.find(buffer), 1);
  EXPECT_EQ(*memo.find(buffer), 1) << "asked again at the same address";

  // The same buffer now holds another text of the same length, then of another length.
  buffer = "y * 2";
  ASSERT_NE(memo.find(buffer), nullptr);
  EXPECT_EQ(*memo.find(buffer), 2);
  buffer.replace(0, buffer.size(), "z - 3");
  EXPECT_EQ(memo.find(buffer), nullptr);
  EXPECT_EQ(memo.find(std::string_view(buffer).substr(0, 3)), nullptr);

  // The same content in another buffer.
  const std::string copy = "x + 1";
  ASSERT_NE(memo.find(copy), nullptr);
  EXPECT_EQ(*memo.find(copy), 1);

  // A new value for a known text is what later finds see, at the old address as well.
  memo.remember(copy, 10);
  buffer = "x + 1";
  EXPECT_EQ(*memo.find(buffer), 10);
}

TEST(TextMemo, StartsAfreshWhenFull) {
  text_memo<int> memo;
  const std::string first = "first";
  memo.remember(first, 7);
  ASSERT_NE(memo.find(first), nullptr);
  for (size_t i = 0; i < kMaxMemoEntries; ++i) memo.remember("t" + std::to_string(i), 0);
  EXPECT_EQ(memo.find(first), nullptr) << "forgotten, though it was found at this address";
  EXPECT_NE(memo.find("t" + std::to_string(kMaxMemoEntries - 1)), nullptr);
}

}  // namespace
}  // namespace os
