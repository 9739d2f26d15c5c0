// Native calls into a library the tests build: js.dll and the dll classes with every
// argument and return type, a structure argument, the plug-in convention, and calls that
// must make no call at all.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "system/native_call.h"

namespace os {
namespace {

// The fixture's path as the program names files: on Windows a Unix path of the build machine
// is reached through Wine's Z: drive.
std::string fixture_path() {
  std::string path = SETLET_NATIVE_FIXTURE;
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

struct script_case {
  const char* name;
  const char* script;
  std::vector<std::pair<const char*, const char*>> expected;  // global name, its text
};

void PrintTo(const script_case& c, std::ostream* os) {
  *os << c.name;
}

class NativeCallsBase : public ::testing::Test {
 protected:
  NativeCallsBase() {
    setlet::install_modules(engine_);
    engine_.SetGlobal("lib", raw_text_value(fixture_path().c_str()));
  }
  std::string global(const char* name) {
    int found = 0;
    value_ref v = engine_.FindVar(name, &found);
    return found ? to_text(v) : "<missing>";
  }
  CScript engine_;
};

class NativeCalls : public NativeCallsBase, public ::testing::WithParamInterface<script_case> {};

using NativeCallLimits = NativeCallsBase;

TEST_P(NativeCalls, GiveWhatTheLibraryReturns) {
  const script_case& c = GetParam();
  ASSERT_EQ(engine_.RunString(c.script), 1);
  for (auto [name, text] : c.expected) EXPECT_EQ(global(name), text) << name;
}

const script_case kCases[] = {
    {"integers_and_64_bit_values",
     "d = cdecl_dll(lib)\n"
     "a = d.add_i4({i4 = 40, i4 = 2}, \"i4\")\n"
     "m = d.minus_one({}, \"i4\")\n"
     "b = d.add_i8({i8 = 4294967296, i8 = 5}, \"i8\")\n"
     "u = d.add_i8({ui8 = -1, ui8 = 0}, \"ui8\")\n"
     "x = d.mixed({i1 = -1, ui2 = 65535, i8 = 2, double = 3.5, ui4 = 10}, \"ui4\")\n",
     {{"a", "42"},
      {"m", "4294967295"},
      {"b", "4294967301"},
      {"u", "18446744073709551615"},
      {"x", "65549"}}},
    {"floats_and_doubles",
     "d = cdecl_dll(lib)\n"
     "s = d.scale({double = 1.5, float = 4}, \"double\")\n"
     "h = d.half({float = 3}, \"float\")\n",
     {{"s", "6.000000000000000"}, {"h", "1.500000000000000"}}},
    {"texts_in_and_out",
     "d = cdecl_dll(lib)\n"
     "g = d.greet({sz = \"world\"}, \"sz\")\n"
     "w = d.wide_echo({wsz = \"wide\"}, \"wsz\")\n"
     "n = d.wide_length({wsz = \"four\"}, \"i4\")\n"
     "z = d.nothing({}, \"sz\")\n",
     {{"g", "hello, world"}, {"w", "wide"}, {"n", "4"}, {"z", "0"}}},
    {"a_structure_by_address",
     "d = cdecl_dll(lib)\n"
     "s = struct({a = \"i4\", b = \"i2\", c = \"i4\"})\n"
     "s.a = 1\n"
     "s.b = -20\n"
     "s.c = 300\n"
     "p = s.pack()\n"
     "sum = d.sum_record({handle = p.ptr()}, \"i4\")\n"
     "out = s.pack()\n"
     "d.fill_record({handle = out.ptr()})\n"
     "s.unpack(out)\n"
     "fa = s.a\n"
     "fb = s.b\n"
     "fc = s.c\n",
     {{"sum", "281"}, {"fa", "10"}, {"fb", "-2"}, {"fc", "30"}}},
    {"the_standard_convention",
     "d = stdcall_dll(lib)\n"
     "a = d.sub_i4({i4 = 50, i4 = 8}, \"i4\")\n"
     "b = d.sub_i8({i8 = 1, i8 = 4294967297}, \"i8\")\n"
     "c = sysdll(lib).stdcall(\"sub_i4\", {i4 = 1, i4 = 2}, \"i4\")\n"
     "e = js.dll.winapi(lib, \"sub_i4\", {i4 = 9, i4 = 3})\n"
     "f = js.dll.cdecl(lib, \"add_i4\", {i4 = 9, i4 = 3}, \"i4\")\n",
     {{"a", "42"}, {"b", "-4294967296"}, {"c", "4294967295"}, {"e", "6"}, {"f", "12"}}},
    {"the_plugin_convention",
     "one = js.dll.call(lib, \"plugin\", \"a\", \"b\", \"c\")\n"
     "x, y = js.dll.call(lib, \"plugin\", \"p\", \"q\")\n"
     "none = js.dll.call(lib, \"plugin_refuses\", \"a\")\n",
     {{"one", "a+b+c"}, {"x", "p+q"}, {"y", "2"}, {"none", "0"}}},
    {"the_dll_class",
     "d = dll(lib)\n"
     "a = d.cdecl(\"add_i4\", {i4 = 1, i4 = 2}, \"i4\")\n"
     "f = d.__getfunc__(\"add_i4\") > 0\n"
     "g = d.__getfunc__(\"no_such_export\")\n"
     "d.__free__()\n"
     "gone = d.__getfunc__(\"add_i4\")\n"
     "h = d.__load__(lib) > 0\n"
     "again = d.cdecl(\"add_i4\", {i4 = 2, i4 = 2}, \"i4\")\n",
     {{"a", "3"}, {"f", "1"}, {"g", "0"}, {"gone", "0"}, {"h", "1"}, {"again", "4"}}},
    // Names are kept with their case: the lower-case twin is another export, which is missing.
    {"export_names_with_case",
     "d = cdecl_dll(lib)\n"
     "a = d.ADD_I4({i4 = 1, i4 = 2}, \"i4\")\n"
     "b = d.add_i4({i4 = 1, i4 = 2}, \"i4\")\n",
     {{"a", "0"}, {"b", "3"}}},
    {"missing_libraries_and_exports_store_nothing",
     "a = js.dll.cdecl(lib + \".missing\", \"add_i4\", {i4 = 1}, \"i4\")\n"
     "b = js.dll.cdecl(lib, \"no_such_export\", {i4 = 1}, \"i4\")\n"
     "c = cdecl_dll(lib + \".missing\").add_i4({i4 = 1, i4 = 2}, \"i4\")\n"
     "e = js.dll.call(lib, \"no_such_export\", \"x\")\n"
     "f = dll().cdecl(\"add_i4\", {}, \"i4\")\n",
     {{"a", "0"}, {"b", "0"}, {"c", "0"}, {"e", "0"}, {"f", "0"}}},
    // Unknown keys pass nothing, so a list without keys calls with no arguments.
    {"entries_without_type_names_pass_nothing",
     "m = cdecl_dll(lib).minus_one({1, 2, 3}, \"i4\")\n",
     {{"m", "4294967295"}}},
};

INSTANTIATE_TEST_SUITE_P(Library, NativeCalls, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// The system's own libraries by name: kernel32's tick count through js.dll and a stdcall_dll,
// where an export name in another case is another name, which kernel32 does not export.
TEST_F(NativeCallLimits, SystemLibrariesByName) {
  ASSERT_EQ(engine_.RunString("a = js.dll.winapi(\"kernel32.dll\", \"GetTickCount\", {}, \"ui4\")\n"
                              "k = sysdll(\"kernel32.dll\")\n"
                              "b = k.GetTickCount({}, \"ui4\")\n"
                              "c = k.gettickcount({}, \"ui4\")\n"
                              "grows = b >= a\n"
                              "f = dll(\"kernel32.dll\").__getfunc__(\"NoSuchExport\")\n"),
            1);
  EXPECT_NE(global("a"), "0");
  EXPECT_EQ(global("grows"), "1");
  EXPECT_EQ(global("c"), "0");
  EXPECT_EQ(global("f"), "0");
}
#endif

// A list of as many words as a call may take; past that, no call and nothing stored.
TEST_F(NativeCallLimits, ArgumentListsPastTheirSizeMakeNoCall) {
  for (int words : {kMaxNativeWords - 1, kMaxNativeWords, kMaxNativeWords + 1}) {
    SCOPED_TRACE(words);
    std::string list = "i4 = 0";  // one word, then pairs and perhaps a single one
    for (int i = 0; i < (words - 1) / 2; ++i) list += ", i8 = 1";
    if ((words - 1) % 2) list += ", float = 1";
    const std::string script = "r = cdecl_dll(lib).minus_one({" + list + "}, \"i4\")\n";
    ASSERT_EQ(engine_.RunString(script.c_str()), 1);
    EXPECT_EQ(global("r"), words <= kMaxNativeWords ? "4294967295" : "0");
  }
}

}  // namespace
}  // namespace os
