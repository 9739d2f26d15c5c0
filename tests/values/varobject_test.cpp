// Tables: the entry operations, the seven script methods and the literal text.
#include "values/varobject.h"

#include <gtest/gtest.h>

#include "support/values.h"

#include <cmath>
#include <string>
#include <vector>

#include "values/table_text.h"
#include "values/varstream.h"

namespace os {
namespace {

using setlet_test::stream_value;
using setlet_test::table_value;

// Dereferences object_ptr with no check, so v must hold a table.
varobject& tab(const value_ref& v) {
  return *v->object_ptr();
}

// Result of one script method call.
struct Call {
  // Starts at -1 so a call that never set it can be told from rc 0 or 1.
  int rc = -1;
  // Main output of the method.
  value_ref result;
  // Receives the second output when one is asked for.
  value_ref extra;
};

// Resolves the method by name through GetMethodId and passes the arguments as an array; the extra
// output pointer is passed only when extra_count is nonzero, otherwise null.
Call invoke(varobject& t, const char* method, std::vector<value_ref> args = {},
            int extra_count = 0) {
  Call call;
  call.rc = t.InvokeEx(t.GetMethodId(method), args.data(), static_cast<int>(args.size()),
                       call.result, extra_count ? &call.extra : nullptr, extra_count);
  return call;
}

// ---- entry operations ----

TEST(TableEntries, AddAppendAndLookUpByNameKeyAndPosition) {
  varobject t;
  value_ref a = raw_text_value("A");
  t.AddNamed("a", a);
  t.Append(raw_text_value("unnamed"));
  // Add returns the position of the new entry: the third entry sits at 2.
  EXPECT_EQ(t.Add(i8_value(10), raw_text_value("ten")), 2);
  EXPECT_EQ(t.Size(), 3);

  EXPECT_TRUE(t.LookupNamed("a").same_as(a)) << "the entry shares the given holder";
  EXPECT_TRUE(t.LookupNamed("A").is_nil()) << "names are case-sensitive";
  EXPECT_TRUE(t.LookupNamed("").is_nil());
  EXPECT_STREQ(t.LookupNamed("10")->text_ptr(), "ten") << "a number-shaped name finds i8 10";
  EXPECT_STREQ(t.Lookup(raw_text_value("10"))->text_ptr(), "ten");
  // GetNumber(10) searches the keys for 10; position 10 does not exist.
  EXPECT_STREQ(t.GetNumber(10)->text_ptr(), "ten") << "a key search, not a position";
  // Position 1 exists but no key equals 1, so the search finds nothing.
  EXPECT_TRUE(t.GetNumber(1).is_nil());
  EXPECT_TRUE(t.Lookup(new_value()).is_nil()) << "an empty key never matches";
  EXPECT_TRUE(t.Lookup(value_ref()).is_nil());
  EXPECT_STREQ(t.LookupAt(1)->text_ptr(), "unnamed");
  EXPECT_TRUE(t.LookupAt(3).is_nil());
  EXPECT_TRUE(t.LookupAt(-1).is_nil());

  // An unnamed entry has an empty value as its key, not a nil holder.
  auto [key, value] = t.PairAt(1);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->is_empty());
  EXPECT_STREQ(value->text_ptr(), "unnamed");
  // Past the end both halves of the pair are nil.
  auto [no_key, no_value] = t.PairAt(5);
  EXPECT_TRUE(no_key.is_nil());
  EXPECT_TRUE(no_value.is_nil());

  EXPECT_TRUE(t.ExistNamed("a"));
  EXPECT_FALSE(t.ExistNamed(""));
  // The ui8 key 10 matches the stored i8 key 10 across kinds.
  EXPECT_TRUE(t.Exist(ui8_value(10)));
  EXPECT_FALSE(t.Exist(value_ref()));
}

// AddNamed never replaces: both entries stay, lookups find the first, and RemoveNamed removes the
// first one and returns its position (0 each time) or -1 when none is left.
TEST(TableEntries, DuplicateNamesKeepBothAndTheFirstAnswers) {
  varobject t;
  t.AddNamed("a", i8_value(1));
  t.AddNamed("a", i8_value(2));
  EXPECT_EQ(t.Size(), 2);
  EXPECT_EQ(t.LookupNamed("a")->to_i8(), 1);
  EXPECT_EQ(t.RemoveNamed("a"), 0);
  EXPECT_EQ(t.LookupNamed("a")->to_i8(), 2);
  EXPECT_EQ(t.RemoveNamed("a"), 0);
  EXPECT_EQ(t.RemoveNamed("a"), -1);
}

// InsertAt accepts positions 0 through Size, where Size appends; it returns the new position or
// -1. Final order: "first"=1, then 2, then "k"=3.
TEST(TableEntries, InsertChecksThePosition) {
  varobject t;
  // On an empty table only position 0 is valid.
  EXPECT_EQ(t.InsertAt(1, i8_value(1)), -1);
  EXPECT_EQ(t.InsertAt(-1, i8_value(1)), -1);
  EXPECT_EQ(t.InsertAt(0, i8_value(2)), 0);
  EXPECT_EQ(t.InsertNamed(0, "first", i8_value(1)), 1);
  EXPECT_EQ(t.Insert(2, raw_text_value("k"), i8_value(3)), 2) << "size appends";
  ASSERT_EQ(t.Size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.LookupAt(i)->to_i8(), i + 1);
  EXPECT_EQ(t.LookupNamed("first")->to_i8(), 1);
}

// Remove finds the double 2.5 key from the text "2.5" and returns its position; empty or nil keys
// remove nothing. After that the table has two entries, so RemoveAt(2) is out of range.
TEST(TableEntries, RemoveAndSet) {
  varobject t;
  t.AddNamed("x", i8_value(1));
  t.Append(i8_value(2));
  t.Add(double_value(2.5), i8_value(3));
  EXPECT_EQ(t.Remove(raw_text_value("2.5")), 2);
  EXPECT_EQ(t.Remove(new_value()), -1);
  EXPECT_EQ(t.Remove(value_ref()), -1);
  EXPECT_EQ(t.RemoveAt(2), -1);
  EXPECT_EQ(t.RemoveAt(1), 1);
  value_ref shared = i8_value(9);
  // SetNamed replaces the holder of an existing name and returns false for a missing name without
  // adding it.
  EXPECT_TRUE(t.SetNamed("x", shared));
  EXPECT_TRUE(t.LookupNamed("x").same_as(shared));
  EXPECT_FALSE(t.SetNamed("y", shared));
  EXPECT_EQ(t.Size(), 1) << "SetNamed adds nothing";
}

// A class whose lookups are its own: the Get* operations must go through them.
class OneNameTable : public varobject {
 public:
  // Matches only "magic"; every other name gives the shared nil reference.
  value_ref& LookupNamed(const char* name) override {
    return std::string(name) == "magic" ? magic_ : get_nil_ref();
  }
  value_ref& LookupAt(int position) override { return position == 7 ? magic_ : get_nil_ref(); }
  value_ref& Lookup(const value_ref& key) override {
    // Checks the key holder before converting it, so a nil key gives nil.
    return key && key->to_i8() == 3 ? magic_ : get_nil_ref();
  }
  // A size unrelated to the stored data, so the "size" method can be seen to call this override.
  int Size() override { return 42; }

 private:
  // Holder returned by reference from every matching lookup.
  value_ref magic_ = i8_value(1234);
};

// Each Get operation goes through the overridden lookups, and GetNumber(3) through Lookup with the
// key 3.
TEST(TableEntries, GetOperationsFollowOverriddenLookups) {
  OneNameTable t;
  EXPECT_EQ(t.GetNamed("magic")->to_i8(), 1234);
  EXPECT_EQ(t.GetAt(7)->to_i8(), 1234);
  EXPECT_EQ(t.Get(i8_value(3))->to_i8(), 1234);
  EXPECT_EQ(t.GetNumber(3)->to_i8(), 1234);
  Call size = invoke(t, "size");
  EXPECT_EQ(size.result->to_ui8(), 42u);
}

// ---- script methods ----

TEST(TableMethods, IdsAndUnknownIds) {
  // The seven methods have ids 1 to 7 in this order and names match case-insensitively; unknown or
  // null names give 0, and invoking id 0 or 8 returns 0.
  varobject t;
  const char* names[] = {"size", "CLONE", "ToJson", "toxml", "exist", "sort", "pair"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t.GetMethodId(names[i]), i + 1) << names[i];
  EXPECT_EQ(t.GetMethodId("length"), 0);
  EXPECT_EQ(t.GetMethodId(nullptr), 0);
  value_ref result;
  EXPECT_EQ(t.InvokeEx(8, nullptr, 0, result, nullptr, 0), 0);
  EXPECT_EQ(t.InvokeEx(0, nullptr, 0, result, nullptr, 0), 0);
}

TEST(TableMethods, SizeIsUnsigned) {
  varobject t;
  Call call = invoke(t, "size");
  // rc is 1 when the method ran; the size comes back as ui8.
  EXPECT_EQ(call.rc, 1);
  ASSERT_TRUE(call.result->is_ui8());
  EXPECT_EQ(call.result->to_text(), "0");
  t.Append(raw_text_value("a"));
  t.Append(raw_text_value("b"));
  EXPECT_EQ(invoke(t, "size").result->to_ui8(), 2u);
}

// Clone copies all levels and drops empty entries, so six entries become five: name, nested, 1.5,
// bytes and 7. Strings get new holders and stay strings, streams get their own bytes, and the
// unnamed 1.5 moves to position 2 with an empty key.
TEST(TableMethods, CloneIsADeepCopyWithoutEmptyEntries) {
  value_ref source = table_value();
  value_ref nested = table_value();
  tab(nested).AddNamed("n", i8_value(1));
  tab(source).AddNamed("name", raw_text_value("42"));
  tab(source).Append(new_value());  // empty: left out
  tab(source).AddNamed("nested", nested);
  tab(source).Append(double_value(1.5));
  tab(source).AddNamed("bytes", stream_value("ab"));
  tab(source).Add(i8_value(7), ui8_value(8));

  Call call = invoke(tab(source), "clone");
  EXPECT_EQ(call.rc, 1);
  ASSERT_TRUE(call.result->is_object());
  varobject& copy = tab(call.result);
  ASSERT_EQ(copy.Size(), 5);
  EXPECT_TRUE(copy.LookupNamed("name")->is_string()) << "strings stay strings";
  EXPECT_FALSE(copy.LookupNamed("name").same_as(tab(source).LookupNamed("name")));
  EXPECT_TRUE(copy.PairAt(2).first->is_empty());
  EXPECT_EQ(copy.LookupAt(2)->to_double(), 1.5);
  EXPECT_NE(copy.LookupNamed("bytes")->stream_ptr(),
            tab(source).LookupNamed("bytes")->stream_ptr());
  EXPECT_EQ(copy.LookupNamed("bytes")->stream_ptr()->byte_text(), "ab");
  EXPECT_TRUE(copy.GetNumber(7)->is_ui8());

  tab(copy.LookupNamed("nested")).LookupNamed("n")->set_i8(99);
  EXPECT_EQ(tab(nested).LookupNamed("n")->to_i8(), 1) << "nested tables are copied too";
}

// An empty table gives "null"; a table of unnamed entries gives an array and a table of named
// entries gives an object with its keys in sorted order (d, e, inner, s, u, x). Empty values and
// streams become null, and each result ends with a newline.
TEST(TableMethods, ToJson) {
  struct Case {
    value_ref table;
    const char* json;
  };
  value_ref array = table_value();
  tab(array).Append(raw_text_value("a"));
  tab(array).Append(i8_value(1));
  value_ref object = table_value();
  tab(object).AddNamed("x", i8_value((int64_t{1} << 32) + 5));
  tab(object).AddNamed("u", ui8_value((uint64_t{1} << 32) + 6));
  tab(object).AddNamed("d", double_value(0.5));
  tab(object).AddNamed("e", new_value());
  tab(object).AddNamed("s", stream_value("zz"));
  tab(object).AddNamed("inner", array);
  value_ref negative = table_value();
  tab(negative).Append(i8_value(-1));
  const Case cases[] = {
      {table_value(), "null\n"},
      {array, "[\"a\",1]\n"},
      {object, "{\"d\":0.5,\"e\":null,\"inner\":[\"a\",1],\"s\":null,\"u\":6,\"x\":5}\n"},
      {negative, "[-1]\n"},
  };
  for (const Case& c : cases) {
    Call call = invoke(tab(c.table), "tojson");
    EXPECT_EQ(call.rc, 1);
    EXPECT_EQ(call.result->to_text(), c.json);
  }
}

// The first argument names the root element: named scalars become its attributes, named tables
// become child elements, the "self$data" entry becomes element text and unnamed entries are
// ignored. A second argument of 0 puts a newline after the opening tag.
TEST(TableMethods, ToXml) {
  value_ref t = table_value();
  tab(t).AddNamed("x", i8_value(1));
  value_ref y = table_value();
  tab(y).AddNamed("self$data", raw_text_value("body"));
  tab(y).AddNamed("k", raw_text_value("v"));
  tab(t).AddNamed("y", y);
  tab(t).Append(raw_text_value("unnamed entries are ignored"));

  Call call = invoke(tab(t), "toxml", {raw_text_value("root")});
  EXPECT_EQ(call.rc, 1);
  EXPECT_EQ(call.result->to_text(), "<root x=\"1\"><y k=\"v\">body</y></root>");

  call = invoke(tab(t), "toxml", {raw_text_value("root"), i8_value(0)});
  EXPECT_NE(call.result->to_text().find("<root x=\"1\">\n"), std::string::npos)
      << call.result->to_text();

  // Without a root, scalar entries have no element to go into.
  call = invoke(tab(t), "toxml");
  EXPECT_EQ(call.result->to_text(), "<y k=\"v\">body</y>");

  // Nothing printed: the result is left as it was.
  value_ref scalars = table_value();
  tab(scalars).AddNamed("a", i8_value(1));
  value_ref previous = raw_text_value("before");
  value_ref result = previous;
  tab(scalars).InvokeEx(tab(scalars).GetMethodId("toxml"), nullptr, 0, result, nullptr, 0);
  EXPECT_TRUE(result.same_as(previous));
}

// exist returns i8 1 or 0 by comparing its argument with each key: names are case-sensitive, i8 10
// and double 10.0 both match the name "10", and empty or missing arguments give 0.
TEST(TableMethods, ExistUsesKeyEquality) {
  varobject t;
  t.AddNamed("x", i8_value(5));
  t.AddNamed("10", i8_value(1));
  t.Append(raw_text_value("a"));
  struct Case {
    std::vector<value_ref> args;
    int64_t expected;
  };
  const Case cases[] = {
      {{raw_text_value("x")}, 1},   {{raw_text_value("X")}, 0}, {{i8_value(10)}, 1},
      {{double_value(10.0)}, 1},   {{raw_text_value("a")}, 0},  // the unnamed entry's key is empty, not its value
      {{new_value()}, 0}, {{}, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Call call = invoke(t, "exist", cases[i].args);
    EXPECT_EQ(call.rc, 1);
    ASSERT_TRUE(call.result->is_i8());
    EXPECT_EQ(call.result->to_i8(), cases[i].expected) << i;
  }
  // The only key here is empty, so even i8 0 finds nothing.
  varobject unnamed;
  unnamed.Append(raw_text_value("a"));
  EXPECT_EQ(invoke(unnamed, "exist", {i8_value(0)}).result->to_i8(), 0) << "empty keys never match";
}

// Builds a table with a name field and, when price is a non-nil holder, a price field.
value_ref record(const char* name, value_ref price) {
  value_ref r = table_value();
  tab(r).AddNamed("name", raw_text_value(name));
  if (price) tab(r).AddNamed("price", price);
  return r;
}

// Lists each entry's name field, or for non-table entries the entry's own text, each followed by a
// space.
std::string names_in_order(varobject& t) {
  std::string out;
  for (int i = 0; i < t.Size(); ++i) {
    value_ref v = t.LookupAt(i);
    out += v->is_object() ? tab(v).LookupNamed("name")->to_text() : v->to_text();
    out += ' ';
  }
  return out;
}

// The arguments are a direction (1 ascending, 0 descending) and a field name. Fields compare
// across kinds, so a1's "10" and a2's ui8 10 are equal and keep their order in both directions.
// Without a field name the result is 0 and the order does not change.
TEST(TableMethods, SortIsStableAscendingOrDescending) {
  auto make = [] {
    value_ref t = table_value();
    tab(t).Append(record("c", i8_value(30)));
    tab(t).Append(record("a1", raw_text_value("10")));
    tab(t).Append(record("b", double_value(20.5)));
    tab(t).Append(record("a2", ui8_value(10)));
    return t;
  };
  value_ref up = make();
  Call call = invoke(tab(up), "sort", {i8_value(1), raw_text_value("price")});
  EXPECT_EQ(call.rc, 1);
  EXPECT_EQ(call.result->to_i8(), 1);
  EXPECT_EQ(names_in_order(tab(up)), "a1 a2 b c ");

  value_ref down = make();
  invoke(tab(down), "sort", {i8_value(0), raw_text_value("price")});
  EXPECT_EQ(names_in_order(tab(down)), "c b a1 a2 ");

  value_ref unchanged = make();
  call = invoke(tab(unchanged), "sort", {i8_value(1)});
  EXPECT_EQ(call.result->to_i8(), 0);
  EXPECT_EQ(names_in_order(tab(unchanged)), "c a1 b a2 ");
}

// Entries that lack the field, or are not tables, compare as equal to everything and so stay where
// they are.
TEST(TableMethods, SortLeavesEntriesWithoutTheFieldInPlaceAmongEquals) {
  value_ref t = table_value();
  tab(t).Append(record("x", value_ref()));
  tab(t).Append(raw_text_value("not a table"));
  EXPECT_EQ(invoke(tab(t), "sort", {i8_value(1), raw_text_value("price")}).result->to_i8(), 1);
  EXPECT_EQ(names_in_order(tab(t)), "x not a table ");
}

// Strings compare by characters, a string against a number compares as numbers ("9" < 10), i8
// against ui8 compares as unsigned so -1 is not below 0, and NaN, empty values and tables are
// never less.
TEST(TableMethods, CrossKindLess) {
  EXPECT_TRUE(cross_kind_less(*raw_text_value("abc"), *raw_text_value("abd")));
  EXPECT_TRUE(cross_kind_less(*raw_text_value("9"), *i8_value(10)));
  EXPECT_TRUE(cross_kind_less(*i8_value(-1), *i8_value(0)));
  EXPECT_FALSE(cross_kind_less(*i8_value(-1), *ui8_value(0))) << "i8 against ui8 compares unsigned";
  EXPECT_TRUE(cross_kind_less(*double_value(1.5), *i8_value(2)));
  EXPECT_FALSE(cross_kind_less(*double_value(std::nan("")), *double_value(1)));
  EXPECT_FALSE(cross_kind_less(*new_value(), *i8_value(1)));
  EXPECT_FALSE(cross_kind_less(*i8_value(1), *table_value()));
}

// pair takes a position and returns the key holder as the result and, when an extra output is
// asked for, the value holder as well; both are the stored holders themselves, not copies.
TEST(TableMethods, PairGivesKeyAndEntryHolders) {
  varobject t;
  value_ref key = raw_text_value("k");
  value_ref value = i8_value(5);
  t.Add(key, value);
  t.Append(raw_text_value("b"));

  Call call = invoke(t, "pair", {i8_value(0)}, 1);
  EXPECT_EQ(call.rc, 1);
  EXPECT_TRUE(call.result.same_as(key));
  EXPECT_TRUE(call.extra.same_as(value));

  call = invoke(t, "pair", {i8_value(1)});
  ASSERT_TRUE(call.result);
  EXPECT_TRUE(call.result->is_empty()) << "an unnamed entry has an empty key";

  // Past the end both outputs are nil.
  call = invoke(t, "pair", {i8_value(2)}, 1);
  EXPECT_TRUE(call.result.is_nil());
  EXPECT_TRUE(call.extra.is_nil());

  call = invoke(t, "pair", {i8_value(0), i8_value(0)}, 1);
  EXPECT_TRUE(call.result.is_nil()) << "a wrong argument count sets nothing";
  EXPECT_TRUE(call.extra.is_nil());
}

// ---- literal text ----

TEST(TableLiteralText, WritesKeysValuesAndNestedTables) {
  // Named entries are written as "key"=value and unnamed ones as the value alone; doubles use the
  // 16-digit form, nested tables are written in braces, streams as stream(...) with their bytes,
  // and the empty kind as 0. An empty table gives "{}".
  value_ref t = table_value();
  tab(t).AddNamed("s", raw_text_value("a\"b"));
  tab(t).Append(i8_value(-3));
  tab(t).AddNamed("d", double_value(0.5));
  value_ref inner = table_value();
  tab(inner).Append(raw_text_value("x"));
  tab(t).AddNamed("t", inner);
  tab(t).Append(stream_value("\x41\x05"));
  tab(t).Append(new_value());
  EXPECT_EQ(literal_text(tab(t)),
            "{\"s\"=\"a\"b\",-3,\"d\"=0.5000000000000000,\"t\"={\"x\"},stream(0x41,0x 5),0}");
  EXPECT_EQ(literal_text(*table_value()->object_ptr()), "{}");
}

// A nil entry is skipped completely, separator included.
TEST(TableLiteralText, NilEntriesWriteNothing) {
  varobject t;
  t.Append(i8_value(1));
  t.Append(value_ref());
  t.Append(i8_value(2));
  EXPECT_EQ(literal_text(t), "{1,2}");
}

// ---- tables that hold themselves ----

// A script can store a table inside itself (t.self = t); walking such a table must end.
class SelfHoldingTable : public ::testing::Test {
 protected:
  // Stores the table under its own "self" name, creating a cycle through its holder.
  void SetUp() override {
    tab(t_).AddNamed("n", i8_value(1));
    tab(t_).AddNamed("self", t_);
  }
  // Breaks the cycle so the table can be freed.
  void TearDown() override { tab(t_).RemoveNamed("self"); }
  // Holder of the table under test; the entry "self" shares it.
  value_ref t_ = table_value();
};

// Clone must return; only the "n" entry is checked in the result.
TEST_F(SelfHoldingTable, CloneEnds) {
  Call call = invoke(tab(t_), "clone");
  ASSERT_TRUE(call.result->is_object());
  EXPECT_EQ(tab(call.result).LookupNamed("n")->to_i8(), 1);
}

// On reaching itself again the walk writes null for that entry.
TEST_F(SelfHoldingTable, JsonEnds) {
  EXPECT_EQ(invoke(tab(t_), "tojson").result->to_text(), "{\"n\":1,\"self\":null}\n");
}

// The repeated table adds nothing, so only the attribute is left and the root element closes
// itself.
TEST_F(SelfHoldingTable, XmlEnds) {
  EXPECT_EQ(invoke(tab(t_), "toxml", {raw_text_value("r")}).result->to_text(), "<r n=\"1\"/>");
}

// The repeated table is written as an empty "{}".
TEST_F(SelfHoldingTable, LiteralTextEnds) {
  EXPECT_EQ(literal_text(tab(t_)), "{\"n\"=1,\"self\"={}}");
}

}  // namespace
}  // namespace os
