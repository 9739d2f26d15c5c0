// A block's locals: found without regard to case, past the entries held in place as well as
// within them, holders that stay put while more locals come, and removal of every kind.
#include "engine/local_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace os {
namespace {

value_ref text_value(const std::string& text) {
  value_ref v = new_value();
  v->set_text(text.c_str());
  return v;
}

std::vector<std::string> names_of(const local_map& locals) {
  std::vector<std::string> names;
  for (const auto& [name, holder] : locals.entries()) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LocalMap, FindsWhatItBindsInAnyCase) {
  local_map locals;
  for (int i = 0; i < 12; ++i)  // past the entries held in place
    locals.bind(hashed_name("Name" + std::to_string(i)), text_value(std::to_string(i)));
  EXPECT_EQ(locals.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const std::string lower = "name" + std::to_string(i);
    value_ref* holder = locals.find(lower);
    ASSERT_NE(holder, nullptr) << lower;
    EXPECT_EQ(to_text(*holder), std::to_string(i));
  }
  EXPECT_EQ(locals.find("name12"), nullptr);
  EXPECT_EQ(locals.find("name"), nullptr);
}

TEST(LocalMap, BindingAgainReplacesTheValue) {
  local_map locals;
  locals.bind(hashed_name("x"), text_value("a"));
  value_ref* holder = locals.find("x");
  locals.bind(hashed_name("X"), text_value("b"));
  EXPECT_EQ(locals.size(), 1u);
  EXPECT_EQ(locals.find("x"), holder);
  EXPECT_EQ(to_text(*holder), "b");
}

TEST(LocalMap, HoldersStayWhereTheyAreWhileMoreLocalsCome) {
  local_map locals;
  locals.bind(hashed_name("first"), text_value("1"));
  value_ref* first = locals.find("first");
  for (int i = 0; i < 20; ++i) locals.bind(hashed_name("v" + std::to_string(i)), text_value("v"));
  value_ref* late = locals.find("v19");
  for (int i = 20; i < 40; ++i) locals.bind(hashed_name("v" + std::to_string(i)), text_value("v"));
  EXPECT_EQ(locals.find("first"), first);
  EXPECT_EQ(locals.find("v19"), late);
  EXPECT_EQ(to_text(*first), "1");
}

TEST(LocalMap, RemovesByNameByTestAndAll) {
  local_map locals;
  for (const char* name : {"a", "__priv1", "b", "__priv2", "c", "__priv3", "d"})
    locals.bind(hashed_name(name), text_value(name));
  locals.erase("B");
  locals.erase("d");  // among the hashed entries
  locals.erase("nosuch");
  EXPECT_EQ(names_of(locals),
            (std::vector<std::string>{"__priv1", "__priv2", "__priv3", "a", "c"}));
  locals.erase_if([](std::string_view name) { return name.rfind("__priv", 0) == 0; });
  EXPECT_EQ(names_of(locals), (std::vector<std::string>{"a", "c"}));
  locals.bind(hashed_name("e"), text_value("e"));  // takes a freed entry
  EXPECT_EQ(names_of(locals), (std::vector<std::string>{"a", "c", "e"}));
  locals.clear();
  EXPECT_TRUE(locals.empty());
  EXPECT_EQ(locals.find("a"), nullptr);
  locals.bind(hashed_name("a"), text_value("again"));
  EXPECT_EQ(to_text(*locals.find("a")), "again");
}

TEST(LocalMap, LetsGoOfValuesItNoLongerHolds) {
  local_map locals;
  value_ref kept = text_value("kept");
  locals.bind(hashed_name("x"), kept);
  locals.bind(hashed_name("y"), kept);
  EXPECT_EQ(kept.use_count(), 3);
  locals.erase("x");
  EXPECT_EQ(kept.use_count(), 2);
  locals.clear();
  EXPECT_EQ(kept.use_count(), 1);
}

// A number bound as a new holder: an old holder of a cleared map is used again only when
// nothing else holds it and it holds a plain number; a local bound again gets a new holder.
TEST(LocalMap, NumbersBoundAfterAClearAreNewHolders) {
  local_map locals;
  locals.bind_integer(hashed_name("a"), 1);
  value_ref held_elsewhere = *locals.find("a");
  locals.bind(hashed_name("b"), text_value("text"));
  locals.bind_integer(hashed_name("c"), 3);
  const _variant_* alone = locals.find("c")->get();
  locals.clear();
  EXPECT_TRUE(names_of(locals).empty());
  EXPECT_EQ(locals.find("c"), nullptr);
  EXPECT_EQ(held_elsewhere.use_count(), 1) << "let go of at once";
  for (const char* name : {"x", "y", "z", "w", "v"}) locals.bind_integer(hashed_name(name), 7);
  EXPECT_EQ(to_text(held_elsewhere), "1") << "a holder someone keeps is never changed";
  bool reused = false;
  for (const char* name : {"x", "y", "z", "w", "v"}) {
    value_ref* holder = locals.find(name);
    ASSERT_NE(holder, nullptr) << name;
    EXPECT_EQ(to_text(*holder), "7") << name;
    EXPECT_EQ(holder->use_count(), 1) << name;
    EXPECT_NE(holder->get(), held_elsewhere.get()) << name;
    reused = reused || holder->get() == alone;
  }
  EXPECT_TRUE(reused) << "the holder only the map had serves again";
  value_ref before = *locals.find("x");
  locals.bind_integer(hashed_name("X"), 8);
  EXPECT_EQ(to_text(before), "7") << "binding again replaces the holder, not its value";
  EXPECT_EQ(to_text(*locals.find("x")), "8");
}

}  // namespace
}  // namespace os
