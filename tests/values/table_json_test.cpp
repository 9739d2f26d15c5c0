// JSON text to tables and tables to JSON text: the conversion rules, one table of inputs each.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/values.h"
#include "values/limits.h"
#include "values/table_text.h"

namespace os {
namespace {

using setlet_test::table_value;

varobject& tab(const value_ref& v) {
  return *v->object_ptr();
}

// A compact picture of a value: i8 as digits, ui8 with a 'u', doubles with a 'd', strings in
// single quotes, tables as {key=value,...} with unnamed entries written without a key.
std::string describe(const value_ref& v) {
  if (!v) return "nil";
  switch (v->tag()) {
    case value_tag::i8:
      return v->to_text();
    case value_tag::ui8:
      return "u" + v->to_text();
    case value_tag::dbl:
      return "d" + v->to_text();
    case value_tag::string:
      return "'" + v->to_text() + "'";
    case value_tag::object: {
      std::string out = "{";
      varobject& t = tab(v);
      for (int i = 0; i < t.Size(); ++i) {
        auto [key, value] = t.PairAt(i);
        if (i) out += ",";
        if (key && key->is_string()) out += key->to_text() + "=";
        out += describe(value);
      }
      return out + "}";
    }
    default:
      return v->type_name();
  }
}

std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonToTable, ConvertsDocuments) {
  struct Case {
    std::string json;
    const char* table;
  };
  const Case cases[] = {
      {R"({"b":1,"a":"x"})", "{a='x',b=1}"},  // members in byte order of their names
      {R"({"b":1,"B":2,"a":3})", "{B=2,a=3,b=1}"},
      {R"([1,"2",null,true,false])", "{1,2,1,0}"},
      {R"({"id":"20092715","r":"1.5","s":"text"})", "{id=20092715,r=d1.500000000000000,s='text'}"},
      {R"([2147483647,-2147483648,2147483648,4294967295])",
       "{2147483647,-2147483648,u2147483648,u4294967295}"},
      {R"([4294967296,-2147483649,18446744073709551615])",
       "{d4294967296.000000,d-2147483649.000000,d1.844674407370955e19}"},
      {R"([1.0,1e2,-0.5])", "{d1.000000000000000,d100.0000000000000,d-0.5000000000000000}"},
      {R"({"o":{"k":[{"deep":"yes"}]},"e":{},"a":[]})", "{a={},e={},o={k={{deep='yes'}}}}"},
      {R"({"":"anon","z":1})", "{'anon',z=1}"},  // a member without a name is appended
      {R"({"a":1,"a":2})", "{a=2}"},             // the later of two equal names
      {R"({"n":null})", "{}"},
      {R"({"s":"caf\u00e9","t":"a\u0000b"})", "{s='caf\xC3\xA9',t='a'}"},
      {"{\"a\":1 /* note */} // end", "{a=1}"},
      {"\xEF\xBB\xBF[1]", "{1}"},  // a byte-order mark is skipped
      {"[1] trailing", "{1}"},     // text after the document is ignored
      {nested_arrays(900), nullptr},
  };
  for (const Case& c : cases) {
    value_ref table = json_to_table(c.json);
    ASSERT_TRUE(table) << c.json;
    ASSERT_TRUE(table->is_object()) << c.json;
    if (c.table) {
      EXPECT_EQ(describe(table), c.table) << c.json;
    }
  }
}

TEST(JsonToTable, RejectsAnythingButAnObjectOrArray) {
  const std::string rejected[] = {
      "",     "5",       "\"text\"", "true",    "null",    "not json",          "[1,",
      "[1,]", "{'a':1}", "{a:1}",    "[1e400]", "{\"a\"}", nested_arrays(1002),  // deeper than the
                                                                                 // reader goes
  };
  for (const std::string& text : rejected) EXPECT_FALSE(json_to_table(text)) << text;
}

TEST(TableToJson, WritesEveryKindOfTable) {
  value_ref mixed = table_value();
  tab(mixed).Append(raw_text_value("first"));
  tab(mixed).AddNamed("name", raw_text_value("x"));
  tab(mixed).Append(raw_text_value("third"));

  value_ref unnamed_first = table_value();  // the first entry does not decide the form
  tab(unnamed_first).Append(i8_value(1));
  tab(unnamed_first).AddNamed("b", i8_value(2));

  value_ref blank_names = table_value();  // an empty name is no name
  tab(blank_names).AddNamed("", i8_value(1));
  tab(blank_names).Append(i8_value(2));

  value_ref other_keys = table_value();  // keys that are not strings are no names either
  tab(other_keys).Add(i8_value(7), raw_text_value("seven"));
  tab(other_keys).AddNamed("k", i8_value(1));

  value_ref duplicates = table_value();
  tab(duplicates).AddNamed("a", i8_value(1));
  tab(duplicates).AddNamed("a", i8_value(2));

  value_ref texts = table_value();
  tab(texts).Append(raw_text_value("caf\xC3\xA9 \xE9"));  // bytes from 0x80 up as they are
  tab(texts).Append(raw_text_value("q\"b\\t\t\x01"));
  tab(texts).Append(raw_text_value("12"));  // a string stays a string

  value_ref numbers = table_value();
  tab(numbers).Append(i8_value((int64_t{1} << 32) + 1));
  tab(numbers).Append(i8_value(4294967295));
  tab(numbers).Append(ui8_value(4294967295));
  tab(numbers).Append(ui8_value((uint64_t{1} << 32) + 6));
  tab(numbers).Append(double_value(2.5));
  tab(numbers).Append(text_value("1.5e400"));  // a decimal text past the largest double
  tab(numbers).Append(text_value("-1.5e99999"));
  tab(numbers).Append(double_value(std::nan("")));
  tab(numbers).Append(new_value());
  tab(numbers).Append(setlet_test::stream_value("zz"));
  tab(numbers).Append(table_value());

  const struct {
    value_ref table;
    const char* json;
  } cases[] = {
      {mixed, R"({"0":"first","2":"third","name":"x"})"},
      {unnamed_first, R"({"0":1,"b":2})"},
      {blank_names, "[1,2]"},
      {other_keys, R"({"0":"seven","k":1})"},
      {duplicates, R"({"a":2})"},
      {texts, "[\"caf\xC3\xA9 \xE9\",\"q\\\"b\\\\t\\t\\u0001\",\"12\"]"},
      {numbers,
       "[1,-1,4294967295,6,2.5,1.7976931348623157e+308,-1.7976931348623157e+308,null,null,null,"
       "null]"},
      {table_value(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(table_to_json(tab(c.table)), std::string(c.json) + "\n");
}

// Nesting past the limit fails the conversion (and so the statement) rather than writing a
// document that silently lacks part of the table; up to the limit everything is written and
// reads back.
TEST(TableToJson, NestingPastTheLimitFails) {
  auto chain = [](int depth) {
    value_ref outer = table_value();
    value_ref inner = outer;
    for (int i = 1; i < depth; ++i) {
      value_ref next = table_value();
      tab(next).Append(i8_value(1));
      tab(inner).Append(next);
      inner = next;
    }
    return outer;
  };
  value_ref deepest_allowed = chain(1000);
  const std::string json = table_to_json(tab(deepest_allowed));
  std::string expected = "[";
  for (int i = 0; i < 998; ++i) expected += "[1,";
  expected += "[1]" + std::string(999, ']') + "\n";
  EXPECT_EQ(json, expected);
  EXPECT_TRUE(json_to_table(json)) << "what is written can be read back";
  value_ref too_deep = chain(1001);
  EXPECT_THROW(table_to_json(tab(too_deep)), os::value_limit_error);
}

TEST(TableToJson, ParsedDocumentsWriteBackUnchanged) {
  const char* documents[] = {
      R"({"a":[1,2]})", R"({"a":{"b":[1,"x",{"c":0.5}]},"n":3000000000})", R"([[],{},[{}]])",
      R"({"r":"1.00e92715","s":"200e92715"})",  // detected text: a decimal, and a string
  };
  const char* written[] = {
      R"({"a":[1,2]})",
      R"({"a":{"b":[1,"x",{"c":0.5}]},"n":3000000000})",
      "[null,null,[null]]",  // empty tables are null
      R"({"r":1.7976931348623157e+308,"s":"200e92715"})",
  };
  for (size_t i = 0; i < std::size(documents); ++i) {
    value_ref table = json_to_table(documents[i]);
    ASSERT_TRUE(table) << documents[i];
    const std::string json = table_to_json(tab(table));
    EXPECT_EQ(json, std::string(written[i]) + "\n");
    EXPECT_TRUE(json_to_table(json)) << "what is written can be read back: " << json;
  }
}

// ---- bounds ----
//
// JSON from outside is held to the bounds tables are written under: entries, nesting, and
// bytes of names and strings. A document within them loads and writes back; one past any of
// them does not load, and a table past them does not write.

std::string repeated(size_t count, const std::string& piece) {
  std::string out;
  out.reserve(count * piece.size());
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A document loads and writes, and what it writes loads again (known when it is the
// document itself).
void expect_round_trip(const std::string& json) {
  const std::string start = json.substr(0, 40);
  value_ref table = json_to_table(json);
  ASSERT_TRUE(table) << start;
  std::string written;
  ASSERT_NO_THROW(written = table_to_json(tab(table))) << start;
  table = value_ref();
  if (written != json + "\n") {
    EXPECT_TRUE(json_to_table(written)) << start;
  }
}

struct bounds_case {
  std::string (*json)();
  bool loads;
};

void check_bounds(const bounds_case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string json = cases[i].json();  // made one at a time: they are large
    if (cases[i].loads)
      expect_round_trip(json);
    else
      EXPECT_FALSE(json_to_table(json)) << json.substr(0, 40);
  }
}

constexpr size_t kEntries = kMaxWalkEntries;

TEST(JsonBounds, EntriesOfEveryTableCount) {
  const bounds_case cases[] = {
      {[] { return "[" + repeated(kEntries - 1, "1,") + "1]"; }, true},
      {[] { return "[" + repeated(kEntries, "1,") + "1]"; }, false},
      // Every value read counts, nulls too.
      {[] { return "[" + repeated(kEntries, "null,") + "1]"; }, false},
      // Text after the document is not read.
      {[] { return "[1] " + repeated(2 * kEntries, ","); }, true},
  };
  check_bounds(cases, std::size(cases));
}

TEST(JsonBounds, InnerTablesAreEntriesToo) {
  const bounds_case cases[] = {
      {[] { return "[[" + repeated(kEntries - 3, "1,") + "1],2]"; }, true},
      {[] { return "[[" + repeated(kEntries - 2, "1,") + "1],2]"; }, false},
      {[] { return "{\"a\":[" + repeated(kEntries - 2, "{},") + "{}]}"; }, true},
  };
  check_bounds(cases, std::size(cases));
}

TEST(JsonBounds, NestingAsDeepAsTablesAreWritten) {
  const int deepest = static_cast<int>(kMaxTextNesting);
  expect_round_trip(nested_arrays(deepest));
  // Brackets in comments and strings are not containers.
  expect_round_trip("/* [[[ */ [\"[[[\" // [[[\n," + nested_arrays(deepest - 1) + "]");
  EXPECT_FALSE(json_to_table(nested_arrays(deepest + 1)));
  EXPECT_FALSE(
      json_to_table(repeated(kMaxTextNesting, "{\"a\":") + "[]" + repeated(kMaxTextNesting, "}")));
}

constexpr size_t kBytes = kMaxJsonTextBytes;

// Escapes count as the bytes they stand for: 2 for the first, 4 for the surrogate pair.
const char kEscapes[] = "\\u00e9\\ud83d\\ude00";

// An object of 222 members named by a zero byte and one more byte each (written under their
// positions 0 to 221, 556 digits in all), and a last member "s" whose string is left open.
constexpr size_t kZeroNamedDigits = 10 * 1 + 90 * 2 + 122 * 3;
std::string members_named_by_zero() {
  std::string json = "{";
  for (int c = 0x20; c <= 0xFF; ++c) {
    if (c == '"' || c == '\\') continue;
    json += "\"\\u0000" + std::string(1, static_cast<char>(c)) + "\":1,";
  }
  return json + "\"s\":\"";
}

TEST(JsonBounds, BytesOfNamesAndStringsCount) {
  const bounds_case cases[] = {
      {[] { return "[\"" + std::string(kBytes, 'a') + "\"]"; }, true},
      {[] { return "[\"" + std::string(kBytes + 1, 'a') + "\"]"; }, false},
      {[] { return "{\"" + std::string(kBytes - 1, 'a') + "\":\"b\"}"; }, true},
      {[] { return "{\"" + std::string(kBytes, 'a') + "\":\"b\"}"; }, false},
      {[] { return "[\"" + std::string(kEscapes) + std::string(kBytes - 6, 'a') + "\"]"; }, true},
      {[] { return "[\"" + std::string(kEscapes) + std::string(kBytes - 5, 'a') + "\"]"; }, false},
      // A member without a name is written under its position, "0".
      {[] { return "{\"\":1,\"a\":\"" + std::string(kBytes - 2, 'a') + "\"}"; }, true},
      {[] { return "{\"\":1,\"a\":\"" + std::string(kBytes - 1, 'a') + "\"}"; }, false},
      // So is one whose name ends at a zero byte, and positions past 99 take three digits.
      {[] {
         return members_named_by_zero() + std::string(kBytes - kZeroNamedDigits - 1, 'a') + "\"}";
       },
       true},
      {[] { return members_named_by_zero() + std::string(kBytes - kZeroNamedDigits, 'a') + "\"}"; },
       false},
  };
  check_bounds(cases, std::size(cases));
}

TEST(JsonBounds, TablesPastTheBoundsDoNotWrite) {
  value_ref text = table_value();
  tab(text).Append(raw_text_value(std::string(kBytes, 'a').c_str()));
  EXPECT_NO_THROW(table_to_json(tab(text)));
  tab(text).Append(raw_text_value("b"));
  EXPECT_THROW(table_to_json(tab(text)), value_limit_error);

  // Unnamed entries among named ones are written under their positions, which count.
  value_ref mixed = table_value();
  tab(mixed).Append(raw_text_value(std::string(kBytes - 2, 'a').c_str()));
  tab(mixed).AddNamed("b", i8_value(1));
  EXPECT_TRUE(json_to_table(table_to_json(tab(mixed))));
  tab(mixed).AddNamed("c", i8_value(1));
  EXPECT_THROW(table_to_json(tab(mixed)), value_limit_error);

  value_ref entries = table_value();
  for (size_t i = 0; i < kEntries; ++i) tab(entries).Append(new_value());
  EXPECT_TRUE(json_to_table(table_to_json(tab(entries))));  // nulls, as many as it may hold
  tab(entries).Append(new_value());
  EXPECT_THROW(table_to_json(tab(entries)), value_limit_error);
}

}  // namespace
}  // namespace os
