// Structures: type texts, the layout rule, encoding and decoding, and the limits that keep
// hostile definitions from reading or writing out of bounds.
#include "values/structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

// A definition from (name, type text) pairs.
value_ref definition(std::vector<std::pair<const char*, const char*>> members) {
  value_ref d = new_value();
  d->set_object(new varobject());
  for (auto [name, type] : members) d->object_ptr()->AddNamed(name, raw_text_value(type));
  return d;
}

TEST(TypeText, NamesDimensionsAndSizes) {
  struct row {
    const char* text;
    type_code code;
    uint32_t member_size;
  } rows[] = {
      {"i4", type_code::i4, 4},          {"I4", type_code::i4, 4},
      {"i4[2][3]", type_code::i4, 24},   {"char[8]", type_code::chr, 8},
      {"WChar[3]", type_code::wchr, 6},  {"handle", type_code::handle, 4},
      {"double[2]", type_code::dbl, 16}, {"sz", type_code::sz, 4},
      {"byte[0]", type_code::byte, 0},   {"ui8[ 2]", type_code::ui8, 16},
      {"int", type_code::none, 0},       {"i4[", type_code::none, 0},
      {"i4[2]x", type_code::none, 0},    {"i4[-1]", type_code::none, 0},
      {"", type_code::none, 0},          {"i4 ", type_code::none, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const CTypeParamInfo t = parse_type_text(r.text);
    EXPECT_EQ(t.code, r.code);
    EXPECT_EQ(t.member_size, r.member_size);
  }
}

TEST(TypeText, DimensionsWhoseProductOverflowsAreNoType) {
  for (const char* text : {"i8[4294967296]", "i4[65536][65536]", "char[100000][100000][100000]",
                           "double[1073741824]", "i1[99999999999999999999]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_type_text(text).valid());
  }
}

TEST(Layout, OffsetsAlignmentAndTotal) {
  struct row {
    std::vector<std::pair<const char*, const char*>> members;
    int64_t pack;
    std::vector<uint32_t> offsets;
    uint32_t total;
  } rows[] = {
      {{{"a", "i1"}, {"b", "i2"}, {"c", "i4"}}, 4, {0, 4, 8}, 12},
      {{{"a", "i4"}, {"b", "char[3]"}}, 4, {0, 7}, 12},
      {{{"a", "i1"}, {"b", "i1"}, {"c", "i2"}}, 1, {0, 1, 2}, 4},
      {{{"a", "i1"}, {"b", "i8"}}, 8, {0, 8}, 16},
      // The rule would move an i8 after 6 bytes back to 4; it goes to the next multiple of 4.
      {{{"a", "i2"}, {"b", "i4"}, {"c", "i8"}}, 4, {0, 4, 8}, 16},
      {{{"a", "char[6]"}, {"b", "i8"}}, 4, {0, 8}, 16},
      {{{"a", "i4"}, {"b", "int"}, {"c", "i4"}}, 4, {0, 4, 4}, 8},
  };
  for (const row& r : rows) {
    value_ref d = definition(r.members);
    std::optional<record_layout> layout = compute_layout(*d->object_ptr(), r.pack);
    ASSERT_TRUE(layout);
    std::vector<uint32_t> offsets;
    for (const member_layout& m : layout->members) offsets.push_back(m.offset);
    EXPECT_EQ(offsets, r.offsets);
    EXPECT_EQ(layout->total, r.total);
  }
}

TEST(Layout, NoAlignmentMeansNoRecord) {
  value_ref d = definition({{"a", "i4"}});
  for (int64_t pack : {0, -4}) {
    EXPECT_EQ(make_layout_table(*d->object_ptr(), pack), nullptr);
    value_ref values = new_value();
    values->set_object(new varobject());
    values->object_ptr()->AddNamed("a", i8_value(1));
    EXPECT_EQ(encode_struct(*values->object_ptr(), *d->object_ptr(), pack), nullptr);
  }
}

TEST(Layout, ADefinitionThatHoldsItselfHasNoLayout) {
  value_ref d = definition({{"a", "i4"}});
  d->object_ptr()->AddNamed("self", d);
  EXPECT_FALSE(compute_layout(*d->object_ptr(), 4));
  EXPECT_EQ(decode_struct(reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16,
                          *d->object_ptr(), 4),
            nullptr);
  d->object_ptr()->RemoveNamed("self");  // break the circle for the holder's release
}

TEST(Layout, RecordsPastTheSizeLimitHaveNoLayout) {
  value_ref d = definition({{"a", "char[40000000]"}, {"b", "char[40000000]"}});
  EXPECT_FALSE(compute_layout(*d->object_ptr(), 4));
}

// Members are written where the layout puts them, so what is encoded decodes back, also
// where a text pointer takes room and a nested record follows an odd offset.
TEST(Encode, EveryMemberRoundTripsAtItsLayoutOffset) {
  value_ref inner = definition({{"x", "i2"}, {"y", "i1"}});
  value_ref d = definition({{"c", "char"}, {"p", "sz"}, {"n", "i4"}});
  d->object_ptr()->AddNamed("in", inner);
  d->object_ptr()->AddNamed("w", raw_text_value("wchar[4]"));
  value_ref values = new_value();
  values->set_object(new varobject());
  varobject& v = *values->object_ptr();
  v.AddNamed("c", i8_value(-3));
  v.AddNamed("p", raw_text_value("not written"));
  v.AddNamed("n", i8_value(77));
  value_ref in = new_value();
  in->set_object(new varobject());
  in->object_ptr()->AddNamed("x", i8_value(-2));
  in->object_ptr()->AddNamed("y", i8_value(5));
  v.AddNamed("in", in);
  v.AddNamed("w", raw_text_value("abcdef"));
  varstream* packed = encode_struct(v, *d->object_ptr(), 4);
  ASSERT_NE(packed, nullptr);
  std::optional<record_layout> layout = compute_layout(*d->object_ptr(), 4);
  ASSERT_TRUE(layout);
  EXPECT_EQ(packed->length(), layout->total);
  varobject* back = decode_struct(packed->data(), packed->length(), *d->object_ptr(), 4);
  ASSERT_NE(back, nullptr);
  value_ref hold = new_value();
  hold->set_object(back);
  EXPECT_EQ(back->LookupNamed("c")->to_i8(), -3);
  EXPECT_TRUE(back->LookupNamed("p")->is_empty());
  EXPECT_EQ(back->LookupNamed("n")->to_i8(), 77);
  EXPECT_EQ(back->LookupNamed("in")->object_ptr()->LookupNamed("x")->to_i8(), -2);
  EXPECT_EQ(back->LookupNamed("in")->object_ptr()->LookupNamed("y")->to_i8(), 5);
  EXPECT_EQ(back->LookupNamed("w")->to_text(), "abc");
  delete packed;
}

// Found by the structure fuzzer: encoding what was decoded gives the same bytes again, also
// with members that share a name and a wide text cut inside a surrogate pair.
TEST(Encode, WhatIsDecodedEncodesToTheSameBytes) {
  platform::set_ansi_code_page(platform::kCodePageUtf8);  // narrow texts hold any character
  value_ref d = definition({{"w", "wchar[3]"}, {"w", "wchar[5]"}, {"s", "wchar[2]"}});
  // "ab", "abcd" and a surrogate pair (U+1F600) that the 2-unit member cannot hold whole.
  const unsigned char bytes[] = {'a', 0, 'b', 0, 0, 0, 'a',  0,    'b',  0,
                                 'c', 0, 'd', 0, 0, 0, 0x3d, 0xd8, 0x00, 0xde};
  varobject* values = decode_struct(bytes, sizeof bytes, *d->object_ptr(), 2);
  ASSERT_NE(values, nullptr);
  value_ref hold = new_value();
  hold->set_object(values);
  EXPECT_EQ(values->LookupAt(1)->to_text(), "abcd");
  varstream* once = encode_struct(*values, *d->object_ptr(), 2);
  ASSERT_NE(once, nullptr);
  value_ref hold_once = new_value();
  hold_once->set_stream(once);
  varobject* again = decode_struct(once->data(), once->length(), *d->object_ptr(), 2);
  ASSERT_NE(again, nullptr);
  value_ref hold_again = new_value();
  hold_again->set_object(again);
  varstream* twice = encode_struct(*again, *d->object_ptr(), 2);
  ASSERT_NE(twice, nullptr);
  value_ref hold_twice = new_value();
  hold_twice->set_stream(twice);
  EXPECT_EQ(twice->byte_text(), once->byte_text());
  EXPECT_EQ(again->LookupAt(1)->to_text(), "abcd");
  EXPECT_EQ(once->data()[16], 0);  // the high surrogate alone is not written
  platform::forget_ansi_code_page();
}

TEST(Decode, TooFewBytesDecodeNothing) {
  value_ref d = definition({{"a", "i4"}, {"b", "i4"}});
  const unsigned char bytes[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(decode_struct(bytes, 7, *d->object_ptr(), 4), nullptr);
  value_ref out;
  EXPECT_FALSE(decode_value(parse_type_text("i4[2]"), bytes, 7, out));
  EXPECT_FALSE(decode_value(parse_type_text("i2[2][2]"), bytes, 7, out));
  EXPECT_TRUE(decode_value(parse_type_text("i2[2][2]"), bytes, 8, out));
  EXPECT_FALSE(decode_value(parse_type_text("i4"), nullptr, 0, out));
  // No bytes describe nothing, however many entries the other dimensions ask for.
  EXPECT_FALSE(decode_value(parse_type_text("i1[60000000][0]"), bytes, 8, out));
  EXPECT_FALSE(decode_value(parse_type_text("i4[0]"), bytes, 8, out));
}

}  // namespace
}  // namespace os
