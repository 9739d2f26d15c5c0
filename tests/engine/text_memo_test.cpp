// The memo answers by a text's content, whatever address the text is asked at: a buffer
// reused for another text, or the same text in another buffer, gets what its content was
// given. What it gives stays where it is and as it is for the memo's life, full or not.
#include "engine/text_memo.h"

#include <gtest/gtest.h>

#include <memory>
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

  // A known text keeps its first value: someone may be using it.
  EXPECT_EQ(*memo.remember(copy, 10), 1);
  buffer = "x + 1";
  EXPECT_EQ(*memo.find(buffer), 1);
}

TEST(TextMemo, EntriesStayInPlaceWhenTheMemoFillsUp) {
  text_memo<std::string> memo;
  std::string* first = memo.find_or_make("first", [] { return std::string("one"); });
  ASSERT_NE(first, nullptr);
  for (size_t i = 0; memo.takes("t" + std::to_string(i)); ++i)
    ASSERT_NE(memo.remember("t" + std::to_string(i), "x"), nullptr);
  EXPECT_TRUE(memo.full());
  EXPECT_EQ(memo.find("first"), first) << "the entry did not move";
  EXPECT_EQ(*first, "one");

  // A full memo remembers no more, and says so without making the value.
  bool made = false;
  EXPECT_EQ(memo.find_or_make("later",
                              [&] {
                                made = true;
                                return std::string("two");
                              }),
            nullptr);
  EXPECT_FALSE(made);
  EXPECT_EQ(memo.remember("later", "two"), nullptr);
  EXPECT_EQ(memo.find("later"), nullptr);
  EXPECT_EQ(memo.find("first"), first);
}

TEST(TextMemo, SharedValuesAreMadeEvenWhenNotKept) {
  text_memo<std::shared_ptr<int>> memo;
  auto a = memo.find_or_share("a", [] { return std::make_shared<int>(1); });
  EXPECT_EQ(memo.find_or_share("a", [] { return std::make_shared<int>(2); }), a);
  auto t = memo.find_or_share("x + __priv3", [] { return std::make_shared<int>(3); });
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 3);
  EXPECT_EQ(memo.find("x + __priv3"), nullptr);
}

TEST(TextMemo, NeverKeepsTextsNamingTemporaries) {
  text_memo<int> memo;
  for (const char* text : {"__priv1", "local __PRIV12=js.m.f()", " x + __priv7"}) {
    EXPECT_FALSE(memo.takes(text)) << text;
    EXPECT_EQ(memo.find_or_make(text, [] { return 1; }), nullptr) << text;
  }
  EXPECT_TRUE(memo.takes("private + priv"));
}

}  // namespace
}  // namespace os
