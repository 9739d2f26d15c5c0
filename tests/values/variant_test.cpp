// Script values: number recognition, text forms, conversions, truth, equality, copies and
// type names.
#include "values/variant.h"

#include <gtest/gtest.h>

#include "support/values.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

using setlet_test::stream_value;
using setlet_test::table_value;

// Bounds that the saturation and wrap-around expectations below compare against.
constexpr int64_t kI8Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI8Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUi8Max = std::numeric_limits<uint64_t>::max();


// ---- number recognition ----

struct ClassifyCase {
  // Text to classify; may be null, which must be reported as a string.
  const char* text;
  number_form form;
};

// Parameterised over ClassifyCase; each instance checks one text.
class ClassifyNumberText : public ::testing::TestWithParam<ClassifyCase> {};

// The failure message prints "(null)" for a null text so that streaming the message never
// dereferences it.
TEST_P(ClassifyNumberText, RecognisesTheForm) {
  EXPECT_EQ(classify_number_text(GetParam().text), GetParam().form)
      << "text: '" << (GetParam().text ? GetParam().text : "(null)") << "'";
}

// Taken together the cases show the accepted shape: optional surrounding blanks or tabs, one
// leading '-' that may be followed by blanks, digits with no length limit, and an optional '.'
// that needs a digit before it and may be followed by an exponent. A bare exponent without a
// point, '+', hex, commas, a trailing '-', repeated signs and null text all give string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyNumberText,
    ::testing::Values(
        ClassifyCase{"42", number_form::integer}, ClassifyCase{" -7 ", number_form::integer},
        ClassifyCase{"\t12\t", number_form::integer}, ClassifyCase{"0", number_form::integer},
        ClassifyCase{"- 5", number_form::integer},
        ClassifyCase{"99999999999999999999", number_form::integer},
        ClassifyCase{"3.14", number_form::decimal}, ClassifyCase{"-0.5", number_form::decimal},
        ClassifyCase{"1.5e3", number_form::decimal}, ClassifyCase{"7.", number_form::decimal},
        ClassifyCase{"2.5E-3", number_form::string},  // '-' inside the body
        ClassifyCase{"", number_form::string}, ClassifyCase{"-", number_form::string},
        ClassifyCase{"  ", number_form::string}, ClassifyCase{"- ", number_form::string},
        ClassifyCase{"+5", number_form::string}, ClassifyCase{"0x10", number_form::string},
        ClassifyCase{"1 2", number_form::string}, ClassifyCase{"1e5", number_form::string},
        ClassifyCase{"1.2.3", number_form::string}, ClassifyCase{"1.5e3e", number_form::string},
        ClassifyCase{"abc", number_form::string}, ClassifyCase{".5", number_form::string},
        ClassifyCase{"5-", number_form::string}, ClassifyCase{"1,5", number_form::string},
        ClassifyCase{"--5", number_form::string}, ClassifyCase{nullptr, number_form::string}));

// ---- set_text / set_raw_text ----

TEST(SetText, TypesTheValueByItsText) {
  _variant_ v;
  v.set_text("42");
  ASSERT_TRUE(v.is_i8());
  EXPECT_EQ(v.to_i8(), 42);

  // A decimal-shaped text is stored as a double rather than as text.
  v.set_text("4.5");
  ASSERT_TRUE(v.is_double());
  EXPECT_EQ(v.to_double(), 4.5);

  // No '.' before the exponent, so the text is kept as a string and its characters are unchanged.
  v.set_text("1e5");
  ASSERT_TRUE(v.is_string());
  EXPECT_STREQ(v.text_ptr(), "1e5");

  // Surrounding blanks are accepted by the classifier and skipped by the parse.
  v.set_text(" -12 ");
  ASSERT_TRUE(v.is_i8());
  EXPECT_EQ(v.to_i8(), -12);

  // Integer-shaped, but the signed parse stops at the blank.
  v.set_text("- 5");
  ASSERT_TRUE(v.is_i8());
  EXPECT_EQ(v.to_i8(), 0);

  // Too many digits: the parse saturates.
  v.set_text("99999999999999999999");
  ASSERT_TRUE(v.is_i8());
  EXPECT_EQ(v.to_i8(), kI8Max);

  // Empty text is a string with an empty buffer, not the empty kind.
  v.set_text("");
  ASSERT_TRUE(v.is_string());
  EXPECT_STREQ(v.text_ptr(), "");
}

// set_raw_text skips classification entirely, so number-shaped text stays a string.
TEST(SetText, RawTextIsAlwaysAString) {
  _variant_ v;
  v.set_raw_text("42");
  ASSERT_TRUE(v.is_string());
  EXPECT_STREQ(v.text_ptr(), "42");
  // A null pointer is stored as an empty string, unlike take_text(nullptr) below, which leaves the
  // value empty.
  v.set_raw_text(nullptr);
  ASSERT_TRUE(v.is_string());
  EXPECT_STREQ(v.text_ptr(), "");
}

TEST(SetText, StoringReleasesThePreviousPayload) {
  // Run under the sanitizer this shows that tables, streams and texts are freed on overwrite.
  _variant_ v;
  v.set_object(new varobject());
  v.set_raw_text("x");
  v.set_stream(new varstream());
  v.set_i8(1);
  EXPECT_TRUE(v.is_i8());
  v.set_raw_text("abc");
  v.set_raw_text(v.text_ptr());  // its own buffer: nothing happens
  EXPECT_STREQ(v.text_ptr(), "abc");
  // After clear the value holds no text buffer at all, so text_ptr gives null rather than "".
  v.clear();
  EXPECT_TRUE(v.is_empty());
  EXPECT_EQ(v.text_ptr(), nullptr);
}

// take_text keeps the given new[] buffer itself instead of copying it, so the test never frees
// buffer.
TEST(SetText, TakeTextAdoptsTheBuffer) {
  _variant_ v;
  char* buffer = new char[4]{'a', 'b', 'c', '\0'};
  v.take_text(buffer);
  EXPECT_EQ(v.text_ptr(), buffer);
  // Adopting a null buffer leaves the empty kind rather than an empty string.
  v.take_text(nullptr);
  EXPECT_TRUE(v.is_empty());
}

// ---- text form ----

struct TextCase {
  // Value whose to_text is checked.
  value_ref value;
  // Expected text.
  const char* text;
};

class ToText : public ::testing::TestWithParam<TextCase> {};

// Runs to_text on the holder's value and compares it with the expected std::string.
TEST_P(ToText, WritesTheValue) {
  EXPECT_EQ(GetParam().value->to_text(), GetParam().text);
}

// Empty values write "0", and tables and streams write "1" whatever they hold, even an empty
// stream; integer extremes are written in full.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ToText,
    ::testing::Values(TextCase{new_value(), "0"}, TextCase{raw_text_value("abc"), "abc"},
                      TextCase{raw_text_value(""), ""}, TextCase{i8_value(-5), "-5"},
                      TextCase{i8_value(kI8Min), "-9223372036854775808"},
                      TextCase{ui8_value(kUi8Max), "18446744073709551615"},
                      TextCase{table_value(), "1"}, TextCase{stream_value("ab"), "1"},
                      TextCase{stream_value(""), "1"}));

// Doubles are written with 16 significant digits and trailing zeros kept; leading zeros after the
// point do not count, e.g. 0.001234 gives the 16 digits "1234000000000000" after "0.00".
INSTANTIATE_TEST_SUITE_P(
    Doubles, ToText,
    ::testing::Values(TextCase{double_value(2.5), "2.500000000000000"},
                      TextCase{double_value(-0.25), "-0.2500000000000000"},
                      TextCase{double_value(1.0), "1.000000000000000"},
                      TextCase{double_value(1.2), "1.200000000000000"},
                      TextCase{double_value(123.456), "123.4560000000000"},
                      TextCase{double_value(0.001234), "0.001234000000000000"},
                      TextCase{double_value(0.1), "0.1000000000000000"},
                      TextCase{double_value(0.5), "0.5000000000000000"},
                      TextCase{double_value(2.0 / 3.0), "0.6666666666666666"},
                      TextCase{double_value(1e-5), "0.00001000000000000000"},
                      TextCase{double_value(-1234.5), "-1234.500000000000"},
                      TextCase{double_value(999999999999999.9), "999999999999999.9"},
                      // Rounding to 16 digits carries into a new leading digit.
                      TextCase{double_value(9.99999999999999999), "10.00000000000000"}));

// Each text must classify as decimal, so set_text would read it back as a double, and strtod of it
// must give x again within EXPECT_DOUBLE_EQ's tolerance.
TEST(ToText, LargeDoublesKeepSixteenDigitsAndReadBackAsDecimals) {
  for (double x : {1e15, 1.5e20, -2.25e300}) {
    std::string text = double_value(x)->to_text();
    EXPECT_EQ(classify_number_text(text.c_str()), number_form::decimal) << text;
    EXPECT_DOUBLE_EQ(std::strtod(text.c_str(), nullptr), x) << text;
  }
}

// A holder with no value goes through the free to_text and writes the same "0" as the empty kind.
TEST(ToText, NilHolderReadsAsEmpty) {
  value_ref nil;
  EXPECT_EQ(to_text(nil), "0");
  EXPECT_EQ(to_text(i8_value(3)), "3");
}

// ---- integer and decimal forms ----

struct NumberCase {
  // Value to convert.
  value_ref value;
  // Expected to_i8.
  int64_t i8;
  // Expected to_ui8.
  uint64_t ui8;
  // Expected to_double.
  double dbl;
};

class Conversions : public ::testing::TestWithParam<NumberCase> {};

// SCOPED_TRACE tags every failure with the value's kind and text so the failing case can be found.
TEST_P(Conversions, ToI8ToUi8ToDouble) {
  const NumberCase& c = GetParam();
  SCOPED_TRACE(c.value->type_name() + std::string(" ") + c.value->to_text());
  EXPECT_EQ(c.value->to_i8(), c.i8);
  EXPECT_EQ(c.value->to_ui8(), c.ui8);
  EXPECT_DOUBLE_EQ(c.value->to_double(), c.dbl);
}

// Strings convert by their leading numeric prefix ("123abc" gives 123; "2.75x" gives 2 as an
// integer and 2.75 as a double). Tables and streams, even "12", give 0. Out-of-range text
// saturates, and a large negative text gives kUi8Max as ui8. "  -42" wraps to 2^64-42 as ui8. i8
// and ui8 reinterpret each other's bits (-1 and kUi8Max). Doubles truncate toward zero and
// saturate; -1e30 as ui8 gives the bit pattern of kI8Min.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conversions,
    ::testing::Values(
        NumberCase{new_value(), 0, 0, 0.0}, NumberCase{table_value(), 0, 0, 0.0},
        NumberCase{stream_value("12"), 0, 0, 0.0},
        NumberCase{raw_text_value("123abc"), 123, 123, 123.0},
        NumberCase{raw_text_value("  -42"), -42, static_cast<uint64_t>(-42), -42.0},
        NumberCase{raw_text_value("abc"), 0, 0, 0.0}, NumberCase{raw_text_value("2.75x"), 2, 2, 2.75},
        NumberCase{raw_text_value("99999999999999999999"), kI8Max, kUi8Max, 1e20},
        NumberCase{raw_text_value("-99999999999999999999"), kI8Min, kUi8Max, -1e20},
        NumberCase{raw_text_value("18446744073709551615"), kI8Max, kUi8Max, 18446744073709551615.0},
        NumberCase{i8_value(-1), -1, kUi8Max, -1.0},
        NumberCase{ui8_value(kUi8Max), -1, kUi8Max, 18446744073709551615.0},
        NumberCase{double_value(3.9), 3, 3, 3.9},
        NumberCase{double_value(-3.9), -3, static_cast<uint64_t>(-3), -3.9},
        NumberCase{double_value(1e30), kI8Max, kUi8Max, 1e30},
        NumberCase{double_value(-1e30), kI8Min, static_cast<uint64_t>(kI8Min), -1e30}));

// NaN has no integer value, so both integer forms give 0, while the double form keeps the NaN.
TEST(Conversions, NanIsZeroAsAnIntegerAndStaysNan) {
  value_ref nan = double_value(std::nan(""));
  EXPECT_EQ(nan->to_i8(), 0);
  EXPECT_EQ(nan->to_ui8(), 0u);
  EXPECT_TRUE(std::isnan(nan->to_double()));
}

// ---- truth ----

struct TruthCase {
  // Value to test.
  value_ref value;
  // Expected is_true.
  bool truth;
};

class IsTrue : public ::testing::TestWithParam<TruthCase> {};

TEST_P(IsTrue, FollowsTheKindRules) {
  EXPECT_EQ(GetParam().value->is_true(), GetParam().truth)
      << GetParam().value->type_name() << " " << GetParam().value->to_text();
}

// Strings are always true, even "" and "0"; numbers are true only when above zero, so i8 -1 and
// double -0.5 are false while ui8 kUi8Max is true; NaN and the empty kind are false; tables and
// streams are true even when empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsTrue,
    ::testing::Values(TruthCase{new_value(), false}, TruthCase{raw_text_value(""), true},
                      TruthCase{raw_text_value("0"), true}, TruthCase{i8_value(-1), false},
                      TruthCase{i8_value(0), false}, TruthCase{i8_value(1), true},
                      TruthCase{ui8_value(0), false}, TruthCase{ui8_value(kUi8Max), true},
                      TruthCase{double_value(0.5), true}, TruthCase{double_value(-0.5), false},
                      TruthCase{double_value(0.0), false},
                      TruthCase{double_value(std::nan("")), false}, TruthCase{table_value(), true},
                      TruthCase{stream_value(""), true}));

// ---- equality ----

struct EqualsCase {
  // Left side; equals is called on this value.
  value_ref a;
  // Right side.
  value_ref b;
  // Expected result.
  bool equal;
};

class Equals : public ::testing::TestWithParam<EqualsCase> {};

// The message prints both kinds and texts so a failing pair can be told apart.
TEST_P(Equals, ComparesAcrossKinds) {
  const EqualsCase& c = GetParam();
  EXPECT_EQ(c.a->equals(*c.b), c.equal) << c.a->type_name() << " " << c.a->to_text() << " vs "
                                        << c.b->type_name() << " " << c.b->to_text();
}

// Shared holders, so the same table and the same stream appear on both sides of a case.
const value_ref kSharedTable = table_value();
const value_ref kSharedStream = stream_value("x");

// A string against a number parses the string into the number's kind, so "10abc" equals 10 and
// "2.5" equals i8 2. Strings against strings compare case-sensitively. i8 -1 equals ui8 kUi8Max.
// NaN never equals NaN. The empty kind equals nothing, not even another empty value. Tables and
// streams are unequal even to themselves.
INSTANTIATE_TEST_SUITE_P(
    Cases, Equals,
    ::testing::Values(
        EqualsCase{raw_text_value("10"), i8_value(10), true},
        EqualsCase{i8_value(10), raw_text_value("10"), true},
        EqualsCase{raw_text_value("Abc"), raw_text_value("abc"), false},
        EqualsCase{raw_text_value("abc"), raw_text_value("abc"), true},
        EqualsCase{raw_text_value("10abc"), i8_value(10), true},
        EqualsCase{raw_text_value("10"), ui8_value(10), true},
        EqualsCase{ui8_value(kUi8Max), raw_text_value("18446744073709551615"), true},
        EqualsCase{raw_text_value("2.5"), double_value(2.5), true},
        EqualsCase{double_value(2.5), raw_text_value("2.50"), true},
        EqualsCase{raw_text_value("2.5"), i8_value(2), true},  // signed parse of the string
        EqualsCase{i8_value(-1), ui8_value(kUi8Max), true},
        EqualsCase{ui8_value(kUi8Max), i8_value(-1), true},
        EqualsCase{i8_value(3), double_value(3.0), true},
        EqualsCase{double_value(3.5), i8_value(3), false},
        EqualsCase{ui8_value(kUi8Max), double_value(18446744073709551615.0), true},
        EqualsCase{double_value(std::nan("")), double_value(std::nan("")), false},
        EqualsCase{new_value(), new_value(), false}, EqualsCase{raw_text_value(""), new_value(), false},
        EqualsCase{new_value(), i8_value(0), false}, EqualsCase{kSharedTable, kSharedTable, false},
        EqualsCase{kSharedStream, kSharedStream, false},
        EqualsCase{table_value(), i8_value(1), false}));

// ---- name matching ----

struct NameCase {
  // Key value that matches_name is called on.
  value_ref key;
  // Name text; may be null.
  const char* name;
  // Expected result.
  bool matches;
};

class MatchesName : public ::testing::TestWithParam<NameCase> {};

// A null name is printed as "null" so the message is safe to build.
TEST_P(MatchesName, MatchesTextAgainstAKey) {
  const NameCase& c = GetParam();
  EXPECT_EQ(c.key->matches_name(c.name), c.matches)
      << c.key->type_name() << " " << c.key->to_text() << " vs " << (c.name ? c.name : "null");
}

// String keys match case-sensitively; a numeric key parses the name into its own kind, so i8 10
// matches "10.5" while double 2.5 does not match "2". Empty and table keys never match, and a null
// name never matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchesName,
    ::testing::Values(NameCase{raw_text_value("name"), "name", true},
                      NameCase{raw_text_value("name"), "Name", false},
                      NameCase{raw_text_value(""), "", true}, NameCase{i8_value(10), "10", true},
                      NameCase{i8_value(10), "10.5", true}, NameCase{i8_value(10), "11", false},
                      NameCase{i8_value(-3), "-3", true}, NameCase{ui8_value(5), "5", true},
                      NameCase{double_value(2.5), "2.5", true},
                      NameCase{double_value(2.5), "2", false}, NameCase{new_value(), "", false},
                      NameCase{new_value(), "0", false}, NameCase{table_value(), "1", false},
                      NameCase{raw_text_value("x"), nullptr, false}));

// ---- copies ----

TEST(CopyFrom, CopiesScalarsWithTheirKind) {
  _variant_ dst;
  dst.set_i8(7);
  // Copying an empty value drops the destination's i8 and leaves it empty.
  dst.copy_from(*new_value());
  EXPECT_TRUE(dst.is_empty());

  value_ref s = raw_text_value("42");
  dst.copy_from(*s);
  ASSERT_TRUE(dst.is_string()) << "a string copy is never number-typed";
  EXPECT_STREQ(dst.text_ptr(), "42");
  EXPECT_NE(dst.text_ptr(), s->text_ptr()) << "the text is copied, not shared";

  // Number kinds are kept exactly: ui8 stays ui8 at its full range.
  dst.copy_from(*ui8_value(kUi8Max));
  EXPECT_TRUE(dst.is_ui8());
  EXPECT_EQ(dst.to_ui8(), kUi8Max);
  dst.copy_from(*i8_value(-9));
  EXPECT_TRUE(dst.is_i8());
  EXPECT_EQ(dst.to_i8(), -9);
  dst.copy_from(*double_value(0.75));
  EXPECT_TRUE(dst.is_double());
  EXPECT_EQ(dst.to_double(), 0.75);

  dst.copy_from(dst);  // itself: nothing happens
  EXPECT_EQ(dst.to_double(), 0.75);
}

// A table copy gets a new container whose entries point at the same key and value holders as the
// source.
TEST(CopyFrom, TableCopySharesEntryHoldersButNotTheContainer) {
  value_ref source = table_value();
  value_ref a = raw_text_value("first");
  source->object_ptr()->AddNamed("a", a);
  source->object_ptr()->Append(i8_value(2));

  value_ref copy = new_value();
  copy->copy_from(*source);
  ASSERT_TRUE(copy->is_object());
  varobject* src_table = source->object_ptr();
  varobject* dst_table = copy->object_ptr();
  ASSERT_NE(dst_table, src_table);
  ASSERT_EQ(dst_table->Size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(dst_table->PairAt(i).first.same_as(src_table->PairAt(i).first)) << i;
    EXPECT_TRUE(dst_table->PairAt(i).second.same_as(src_table->PairAt(i).second)) << i;
  }
  // Writing into an entry through the copy is seen through the source.
  dst_table->LookupNamed("a")->set_raw_text("changed");
  EXPECT_STREQ(src_table->LookupNamed("a")->text_ptr(), "changed");
  // Adding to the copy is not.
  dst_table->AddNamed("b", i8_value(3));
  EXPECT_EQ(src_table->Size(), 2);
  EXPECT_EQ(dst_table->Size(), 3);
}

// A built-in-like table whose entries are computed.
class ComputedTable : public varobject {
 public:
  // Reports one entry without storing any.
  int Size() override { return 1; }
  // Builds a new key and value on each call; any position other than 0 gives a pair of nil
  // holders.
  std::pair<value_ref, value_ref> PairAt(int position) override {
    if (position != 0) return {};
    value_ref key = new_value();
    key->set_raw_text("computed");
    return {key, i8_value(5)};
  }
};

// copy_from reads the source through Size and PairAt, so a derived table is copied as a plain
// varobject with the computed entries in it; the typeid comparison checks the dynamic type of the
// copy.
TEST(CopyFrom, CopyOfAClassObjectIsAPlainTableOfItsEntries) {
  value_ref source = new_value();
  source->set_object(new ComputedTable());
  _variant_ copy;
  copy.copy_from(*source);
  ASSERT_TRUE(copy.is_object());
  EXPECT_EQ(typeid(*copy.object_ptr()), typeid(varobject));
  EXPECT_EQ(copy.object_ptr()->LookupNamed("computed")->to_i8(), 5);
}

TEST(CopyFrom, StreamCopyHasItsOwnBytes) {
  // The string_view keeps the length 3 so the embedded NUL byte is part of the stream.
  value_ref source = stream_value(std::string_view("a\0b", 3));
  _variant_ copy;
  copy.copy_from(*source);
  ASSERT_TRUE(copy.is_stream());
  ASSERT_NE(copy.stream_ptr(), source->stream_ptr());
  EXPECT_EQ(copy.stream_ptr()->byte_text(), std::string("a\0b", 3));
  // The byte buffers differ, so writing through the copy below leaves the source's first byte as
  // 'a'.
  EXPECT_NE(copy.stream_ptr()->data(), source->stream_ptr()->data());
  copy.stream_ptr()->data()[0] = 'z';
  EXPECT_EQ(source->stream_ptr()->data()[0], 'a');
}

// Copying a table over a table replaces all of its entries; the old "old" entry is gone, leaving
// only the other table's single entry.
TEST(CopyFrom, OverwritingATableReleasesTheOldOne) {
  value_ref source = table_value();
  value_ref entry = raw_text_value("old");
  source->object_ptr()->Append(entry);
  value_ref other = table_value();
  other->object_ptr()->Append(i8_value(1));
  source->copy_from(*other);
  EXPECT_EQ(source->object_ptr()->Size(), 1);
  EXPECT_EQ(source->object_ptr()->LookupAt(0)->to_i8(), 1);
}

// ---- type names ----

TEST(TypeName, NamesEveryKindAndNil) {
  // The empty kind is named "empty", while an empty string is still named "string".
  EXPECT_STREQ(type_name(new_value()), "empty");
  EXPECT_STREQ(type_name(raw_text_value("")), "string");
  EXPECT_STREQ(type_name(i8_value(1)), "i8");
  EXPECT_STREQ(type_name(ui8_value(1)), "ui8");
  EXPECT_STREQ(type_name(double_value(1)), "double");
  EXPECT_STREQ(type_name(table_value()), "object");
  EXPECT_STREQ(type_name(stream_value("")), "stream");
  // A default-constructed holder and the shared nil reference both read as "nil".
  EXPECT_STREQ(type_name(value_ref()), "nil");
  EXPECT_STREQ(type_name(get_nil_ref()), "nil");
}

}  // namespace
}  // namespace os
