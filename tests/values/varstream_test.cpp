// Byte streams: the primitives, the hex text and the five script methods.
#include "values/varstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace os {
namespace {

// Passes the view's size explicitly, so embedded zero bytes are appended like any other byte.
void fill(varstream& s, std::string_view bytes) {
  s.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Calls a stream method by name as the engine does: name to id, then InvokeEx.
struct Call {
  // Stays -1 if InvokeEx never writes it, so a test can tell a call that returned from one that
  // set nothing.
  int rc = -1;
  value_ref result;
};

// With no arguments, args.data() may be null and the count is 0, which is the same shape the
// engine passes for an argument-less call.
Call invoke(varstream& s, const char* method, std::vector<value_ref> args = {}) {
  Call call;
  int32_t id = s.GetMethodId(method);
  call.rc = s.InvokeEx(id, args.data(), static_cast<int>(args.size()), call.result, nullptr, 0);
  return call;
}

// Wraps a freshly filled stream in a value so it can be passed as an argument, as the equal tests
// need.
value_ref stream_holder(std::string_view bytes) {
  auto* s = new varstream();
  fill(*s, bytes);
  value_ref v = new_value();
  v->set_stream(s);
  return v;
}

TEST(StreamPrimitives, NewStreamIsEmpty) {
  varstream s;
  // A fresh stream holds no buffer at all, so both text forms are empty rather than "stream()".
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.hex_text(), "");
  EXPECT_EQ(s.byte_text(), "");
}

TEST(StreamPrimitives, AppendGrowsByAtLeast32Bytes) {
  varstream s;
  EXPECT_EQ(s.append("x", 1), 1u);
  // Appending 1 byte to an empty stream falls 1 byte short; the shortfall is below 32, so the
  // capacity grows by 32 to 32.
  EXPECT_EQ(s.capacity(), 32u);
  EXPECT_EQ(s.length(), 1u);
  EXPECT_EQ(s.append(std::string(31, 'y').data(), 31), 31u);
  EXPECT_EQ(s.capacity(), 32u) << "fits without growing";
  EXPECT_EQ(s.append("z", 1), 1u);
  // The length is 32 and the capacity is 32, so one more byte is 1 short and the capacity grows by
  // 32 to 64.
  EXPECT_EQ(s.capacity(), 64u);
  std::string big(100, 'b');
  EXPECT_EQ(s.append(big.data(), 100), 100u);
  // After 33 bytes in 64, appending 100 needs 133, a shortfall of 69; that is above 32, so the
  // capacity grows by exactly 69.
  EXPECT_EQ(s.capacity(), 133u) << "grows by the shortfall when that is above 32";
  EXPECT_EQ(s.length(), 133u);
  EXPECT_EQ(s.byte_text(), "x" + std::string(31, 'y') + "z" + big);
  // A null source or a zero count appends nothing and returns 0, leaving the length at 133.
  EXPECT_EQ(s.append(nullptr, 5), 0u);
  EXPECT_EQ(s.append("q", 0), 0u);
  EXPECT_EQ(s.length(), 133u);
}

TEST(StreamPrimitives, AppendOfItsOwnBytesSurvivesGrowth) {
  varstream s;
  fill(s, std::string(32, 'a'));
  ASSERT_EQ(s.capacity(), 32u);
  // The source points into the very buffer that growth from 32 to 64 replaces; 64 'a's afterwards
  // show the bytes were read intact.
  EXPECT_EQ(s.append(s.data(), s.length()), 32u);
  EXPECT_EQ(s.byte_text(), std::string(64, 'a'));
}

TEST(StreamPrimitives, ReserveAndGrow) {
  varstream s;
  // Reserving on an empty stream allocates exactly the requested size and zero-fills it, as the
  // loop below checks byte by byte.
  EXPECT_EQ(s.reserve(10), 10u);
  ASSERT_NE(s.data(), nullptr);
  EXPECT_EQ(s.capacity(), 10u);
  EXPECT_EQ(s.length(), 0u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(s.data()[i], 0) << i;
  EXPECT_EQ(s.reserve(20), 20u);
  EXPECT_EQ(s.capacity(), 20u);
  // grow adds to the current capacity and returns the new capacity, so 0 leaves 20 and 5 gives 25.
  EXPECT_EQ(s.grow(0), 20u);
  EXPECT_EQ(s.grow(5), 25u);
  // A smaller reserve only lowers the capacity; the length never passes it.
  fill(s, "abcdef");
  // Six bytes are held, so shrinking to 4 also cuts the length to at most 4; the append that
  // follows lands after "abcd".
  EXPECT_EQ(s.reserve(4), 4u);
  EXPECT_EQ(s.capacity(), 4u);
  EXPECT_LE(s.length(), s.capacity());
  EXPECT_EQ(s.append("gh", 2), 2u);
  EXPECT_EQ(s.byte_text().substr(0, 4), "abcd");
}

TEST(StreamPrimitives, AppendZerosNeedsABuffer) {
  varstream s;
  // With no buffer yet, append_zeros adds nothing; the 40 zeros further down go in only once "a"
  // has made a buffer.
  s.append_zeros(4);
  EXPECT_EQ(s.length(), 0u);
  fill(s, "a");
  s.append_zeros(40);
  EXPECT_EQ(s.length(), 41u);
  EXPECT_EQ(s.byte_text(), "a" + std::string(40, '\0'));
}

TEST(StreamPrimitives, ReadAtCopiesOnlyWhatIsThere) {
  varstream s;
  char out[8] = {};
  // An empty stream has nothing to copy, so 0 is returned whatever the request.
  EXPECT_EQ(s.read_at(0, 4, out), 0u);
  fill(s, "abcdef");
  EXPECT_EQ(s.read_at(2, 3, out), 3u);
  EXPECT_EQ(std::string(out, 3), "cde");
  // The count is clamped to the bytes left after the offset: 6 - 4 = 2 of the 10 asked for.
  EXPECT_EQ(s.read_at(4, 10, out), 2u);
  EXPECT_EQ(std::string(out, 2), "ef");
  // An offset at or past the end, a zero count or a null destination each copy nothing and return
  // 0.
  EXPECT_EQ(s.read_at(6, 1, out), 0u);
  EXPECT_EQ(s.read_at(100, 1, out), 0u);
  EXPECT_EQ(s.read_at(0, 0, out), 0u);
  EXPECT_EQ(s.read_at(0, 1, nullptr), 0u);
}

TEST(StreamPrimitives, AssignCopiesTheBytes) {
  varstream a, b;
  fill(a, std::string_view("x\0y", 3));
  // A deep copy: the embedded zero survives and b gets a buffer of its own, so a later change to a
  // never shows in b.
  b.assign(a);
  EXPECT_EQ(b.length(), 3u);
  EXPECT_EQ(b.byte_text(), std::string("x\0y", 3));
  EXPECT_NE(b.data(), a.data());
  // Assigning a stream to itself keeps its bytes.
  b.assign(b);
  EXPECT_EQ(b.length(), 3u);
  varstream empty;
  b.assign(empty);
  EXPECT_EQ(b.length(), 0u);
  // release frees the buffer, so both data and capacity go back to the state of a new stream.
  b.release();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0u);
}

TEST(StreamHexText, WritesEachByteInTwoColumns) {
  varstream s;
  fill(s, "\x41\x05");
  // Each byte is written as two hex columns, padded with a space rather than a zero, so 0x05
  // appears as "0x 5".
  EXPECT_EQ(s.hex_text(), "stream(0x41,0x 5)");
  varstream one;
  fill(one, "\xff");
  EXPECT_EQ(one.hex_text(), "stream(0xff)");
  varstream zero;
  fill(zero, std::string_view("\0", 1));
  EXPECT_EQ(zero.hex_text(), "stream(0x 0)");
}

TEST(StreamMethods, IdsAreCaseInsensitive) {
  varstream s;
  // Names map case-insensitively to ids 1 to 5; an unknown, empty or null name gives 0.
  EXPECT_EQ(s.GetMethodId("size"), 1);
  EXPECT_EQ(s.GetMethodId("ASSTRING"), 2);
  EXPECT_EQ(s.GetMethodId("Equal"), 3);
  EXPECT_EQ(s.GetMethodId("ptr"), 4);
  EXPECT_EQ(s.GetMethodId("astype"), 5);
  EXPECT_EQ(s.GetMethodId("length"), 0);
  EXPECT_EQ(s.GetMethodId(""), 0);
  EXPECT_EQ(s.GetMethodId(nullptr), 0);
  value_ref result;
  // Id 0 and id 6, which is one past the last method, return 0 and leave the result nil.
  EXPECT_EQ(s.InvokeEx(0, nullptr, 0, result, nullptr, 0), 0);
  EXPECT_EQ(s.InvokeEx(6, nullptr, 0, result, nullptr, 0), 0);
  EXPECT_TRUE(result.is_nil());
}

TEST(StreamMethods, SizeIsAnUnsignedLength) {
  varstream s;
  fill(s, std::string_view("ab\0c", 4));
  Call call = invoke(s, "size");
  EXPECT_EQ(call.rc, 1);
  ASSERT_TRUE(call.result && call.result->is_ui8());
  // The count includes the embedded zero, so it is 4, not the 2 a C string would give.
  EXPECT_EQ(call.result->to_ui8(), 4u);
}

TEST(StreamMethods, AsStringStopsAtZeroAndTypesNumbers) {
  varstream s;
  fill(s, std::string_view("ab\0c", 4));
  Call call = invoke(s, "asString");
  EXPECT_EQ(call.rc, 1);
  ASSERT_TRUE(call.result && call.result->is_string());
  // The text ends at the first zero byte, so "ab\0c" gives "ab".
  EXPECT_STREQ(call.result->text_ptr(), "ab");

  varstream number;
  fill(number, "42");
  call = invoke(number, "asString");
  // Text that reads as a number comes back typed as an integer, so "42" gives i8 42, not a string.
  ASSERT_TRUE(call.result && call.result->is_i8());
  EXPECT_EQ(call.result->to_i8(), 42);

  varstream empty;
  call = invoke(empty, "asString");
  ASSERT_TRUE(call.result && call.result->is_string());
  EXPECT_STREQ(call.result->text_ptr(), "");
}

TEST(StreamMethods, EqualNeedsExactlyOneStreamOfTheSameBytes) {
  varstream s;
  fill(s, "abc");
  struct Case {
    std::vector<value_ref> args;
    int64_t expected;
  };
  value_ref text = new_value();
  text->set_raw_text("abc");
  const Case cases[] = {
      {{stream_holder("abc")}, 1},
      {{stream_holder("abd")}, 0},
      {{stream_holder("ab")}, 0},
      {{stream_holder("abcd")}, 0},
      {{text}, 0},
      {{stream_holder("abc"), stream_holder("abc")}, 0},
      {{}, 0},
      {{value_ref()}, 0},
  };
  // Every case returns rc 1. Only a single stream argument with the same length and bytes gives 1;
  // text with the same characters, two streams, no argument or a nil argument all give 0.
  for (size_t i = 0; i < std::size(cases); ++i) {
    Call call = invoke(s, "equal", cases[i].args);
    EXPECT_EQ(call.rc, 1) << i;
    ASSERT_TRUE(call.result && call.result->is_i8()) << i;
    EXPECT_EQ(call.result->to_i8(), cases[i].expected) << i;
  }
  varstream empty;
  Call call = invoke(empty, "equal", {stream_holder("")});
  EXPECT_EQ(call.result->to_i8(), 1) << "two empty streams are equal";
}

TEST(StreamMethods, PtrIsTheBufferAddress) {
  varstream s;
  Call call = invoke(s, "ptr");
  ASSERT_TRUE(call.result && call.result->is_ui8());
  // With no buffer the address is 0; once a byte is appended it equals data().
  EXPECT_EQ(call.result->to_ui8(), 0u);
  fill(s, "a");
  call = invoke(s, "ptr");
  EXPECT_EQ(call.result->to_ui8(), reinterpret_cast<uintptr_t>(s.data()));
}

TEST(StreamMethods, AsTypeWithoutAKnownTypeLeavesTheResultUnset) {
  varstream s;
  fill(s, "abcd");
  value_ref not_a_type = new_value();
  not_a_type->set_raw_text("no such type");
  value_ref number = new_value();
  number->set_i8(4);
  for (std::vector<value_ref> args : {std::vector<value_ref>{}, std::vector<value_ref>{number},
                                      std::vector<value_ref>{not_a_type}}) {
    // With no argument, a number or an unknown type name, the call still returns 1 but leaves the
    // result nil.
    Call call = invoke(s, "asType", args);
    EXPECT_EQ(call.rc, 1);
    EXPECT_TRUE(call.result.is_nil());
  }
  value_ref previous = new_value();
  previous->set_raw_text("kept");
  value_ref result = previous;
  // A result that already holds a value is not replaced when no type matches; the same value comes
  // back.
  EXPECT_EQ(s.InvokeEx(s.GetMethodId("asType"), &number, 1, result, nullptr, 0), 1);
  EXPECT_TRUE(result.same_as(previous));
}

}  // namespace
}  // namespace os
