// Script modules and the module table: beginning and ending modules, qualified names,
// function contexts, functions, accessors, removal and the global dump.
#include "engine/module_context.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace os {
namespace {

std::string global_text(ModuleContext& c, const char* name) {
  value_ref out;
  return c.GetGlobal(name, out) ? to_text(out) : "<none>";
}

class ModuleContextTest : public ::testing::Test {
 protected:
  // Every test starts with the global module "$G" current and counted in modules(). Its file name
  // is empty, so its __FILE__ reads "".
  void SetUp() override { context.BeginModule("", "$G"); }
  ModuleContext context;
};

// BeginModule stores the file path in __FILE__ and the module name in __MODULE__ of the new
// module. Global names are looked up without case, since "__file__" finds the same string.
// Loaded-file paths are compared without case too.
TEST_F(ModuleContextTest, BeginModuleMakesAModuleWithFileAndModuleNames) {
  context.BeginModule("Z:\\dir\\lib.s", "lib");
  ASSERT_NE(context.current(), nullptr);
  EXPECT_EQ(context.current()->name(), "lib");
  EXPECT_EQ(global_text(context, "__FILE__"), "Z:\\dir\\lib.s");
  EXPECT_EQ(global_text(context, "__MODULE__"), "lib");
  value_ref file;
  ASSERT_TRUE(context.GetGlobal("__file__", file));
  EXPECT_TRUE(file->is_string());
  EXPECT_TRUE(context.is_loaded_file("z:\\DIR\\LIB.S")) << "loaded files ignore case";
  EXPECT_FALSE(context.is_loaded_file("Z:\\dir\\other.s"));

  // EndModule returns to $G, whose __FILE__ is the empty file name given in SetUp.
  context.EndModule();
  EXPECT_EQ(context.current()->name(), "$G");
  EXPECT_EQ(global_text(context, "__MODULE__"), "$G");
  EXPECT_EQ(global_text(context, "__FILE__"), "");
}

// A module name that matches an existing one, ignoring case, reuses that module. The count stays
// at 2 ($G and lib), and __FILE__ and __MODULE__ keep the values from the first begin. The second
// file is still recorded as loaded.
TEST_F(ModuleContextTest, BeginningAnExistingModuleKeepsItsVariables) {
  context.BeginModule("first.s", "lib");
  context.SetGlobal("kept", i8_value(1));
  context.EndModule();
  context.BeginModule("second.s", "LIB");  // module names ignore case
  EXPECT_EQ(context.modules().size(), 2u);
  EXPECT_EQ(global_text(context, "kept"), "1");
  EXPECT_EQ(global_text(context, "__FILE__"), "first.s") << "the first values stay";
  EXPECT_EQ(global_text(context, "__MODULE__"), "lib");
  EXPECT_TRUE(context.is_loaded_file("second.s"));
  context.EndModule();
}

// Modules are begun and ended as a stack. Ending past $G leaves current() null, but all three
// modules stay in the table.
TEST_F(ModuleContextTest, NestedModulesEndInOrder) {
  context.BeginModule("a.s", "a");
  context.BeginModule("b.s", "b");
  EXPECT_EQ(context.current()->name(), "b");
  context.EndModule();
  EXPECT_EQ(context.current()->name(), "a");
  context.EndModule();
  EXPECT_EQ(context.current()->name(), "$G");
  context.EndModule();
  EXPECT_EQ(context.current(), nullptr);
  // With no module current, setting a global does nothing.
  context.SetGlobal("x", i8_value(1));
  EXPECT_FALSE(context.HasGlobal("x"));
  EXPECT_EQ(context.modules().size(), 3u) << "modules outlive their run";
}

// An unqualified name reads and writes the current module. "module:name" picks the module by name
// without case. Setting "$G:y" while m is current stores y in $G, so a plain "y" looked up from m
// misses.
TEST_F(ModuleContextTest, QualifiedNamesReachOtherModules) {
  context.SetGlobal("x", i8_value(1));
  context.BeginModule("m.s", "m");
  context.SetGlobal("x", i8_value(2));
  EXPECT_EQ(global_text(context, "x"), "2");
  EXPECT_EQ(global_text(context, "$G:x"), "1");
  EXPECT_EQ(global_text(context, "$g:X"), "1");
  context.SetGlobal("$G:y", i8_value(3));
  EXPECT_FALSE(context.HasGlobal("y"));
  EXPECT_TRUE(context.HasGlobal("$G:y"));

  // Under an unknown qualifier, a read misses and a write is dropped without creating the module.
  // Removal returns false.
  EXPECT_EQ(global_text(context, "nosuch:x"), "<none>");
  context.SetGlobal("nosuch:x", i8_value(4));
  EXPECT_EQ(context.find_module("nosuch"), nullptr) << "setting it stores nothing";
  EXPECT_FALSE(context.RemoveGlobal("nosuch:x"));

  // ResolveModule splits at the first ':' only, so "$G:a:b" gives owner $G and the local name
  // "a:b".
  resolved_name r = context.ResolveModule("$G:a:b");
  EXPECT_EQ(r.owner, context.find_module("$G"));
  EXPECT_EQ(r.local, "a:b") << "only the first ':' splits";
  context.EndModule();
}

TEST_F(ModuleContextTest, FunctionContextsResolveInTheDefiningModule) {
  context.BeginModule("lib.s", "lib");
  context.SetGlobal("where", raw_text_value("lib"));
  context.EndModule();
  context.SetGlobal("where", raw_text_value("global"));

  // While a function context is pushed, unqualified names resolve in the named module, found
  // without case. Pushes nest, and a pop restores the previous context. A write made under the
  // "LIB" context lands in lib, not in $G.
  context.PushFunctionContext("LIB");
  EXPECT_EQ(global_text(context, "where"), "lib");
  context.SetGlobal("made_in_call", i8_value(1));
  context.PushFunctionContext("$G");
  EXPECT_EQ(global_text(context, "where"), "global");
  context.PopFunctionContext();
  context.PopFunctionContext();
  EXPECT_FALSE(context.HasGlobal("made_in_call"));
  EXPECT_TRUE(context.HasGlobal("lib:made_in_call"));

  // A context naming an unknown module makes unqualified reads miss and unqualified writes vanish.
  // Qualified names still reach their modules.
  context.PushFunctionContext("gone");
  EXPECT_EQ(global_text(context, "where"), "<none>");
  context.SetGlobal("lost", i8_value(1));
  EXPECT_EQ(global_text(context, "$G:where"), "global") << "qualified names still work";
  context.PopFunctionContext();
  EXPECT_FALSE(context.HasGlobal("lost"));
  context.PopFunctionContext();  // popping an empty stack is harmless
}

TEST_F(ModuleContextTest, FunctionsAreFoundWithTheirModule) {
  // end_position() reads "end", the text from offset 9, because "return 1\n" is nine characters
  // long.
  auto record = std::make_shared<FunctionRecord>("return 1\nend", 9, std::vector<std::string>{"a"});
  context.BeginModule("lib.s", "lib");
  context.DefineFunction("Helper", record);
  context.EndModule();

  // A qualified lookup returns the record together with the module that owns it. Names ignore
  // case: "Helper" was defined and "lib:helper" finds it. An unqualified lookup searches only the
  // current module or function context.
  auto [found, owner] = context.FindFunction("lib:helper");
  ASSERT_NE(found, nullptr);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->name(), "lib");
  EXPECT_STREQ(found->end_position(), "end");
  EXPECT_EQ(found->parameters(), std::vector<std::string>{"a"});
  EXPECT_EQ(context.FindFunction("helper").first, nullptr) << "not in $G";
  context.PushFunctionContext("lib");
  EXPECT_NE(context.FindFunction("HELPER").first, nullptr);
  context.PopFunctionContext();
  EXPECT_EQ(context.FindFunction("nosuch:helper").first, nullptr);
}

TEST_F(ModuleContextTest, AccessorsAreQualifiedWithTheCurrentModule) {
  context.BeginModule("m.s", "m");
  // An unqualified accessor name gets the current module's name as a prefix; a qualified one is
  // kept as given. The record is stored in the current module under the variable name, and lookups
  // ignore case.
  context.SetAccessors("v", "get_v", "lib:set_v");
  const auto* record = context.GetAccessors("V");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->first, "m:get_v");
  EXPECT_EQ(record->second, "lib:set_v");

  // A null getter is recorded as an empty name.
  context.SetAccessors("w", nullptr, "set_w");
  record = context.GetAccessors("w");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->first, "");
  EXPECT_EQ(record->second, "m:set_w");

  // When both accessors are empty or null, no record is made.
  context.SetAccessors("none", "", nullptr);
  EXPECT_EQ(context.GetAccessors("none"), nullptr) << "neither function: nothing recorded";
  context.EndModule();
  EXPECT_EQ(context.GetAccessors("v"), nullptr) << "the record belongs to module m";
  EXPECT_NE(context.GetAccessors("m:v"), nullptr);
}

// The pattern is matched as a substring anywhere in a name, without case, in every module.
// "my__PRIVData" is removed, while "private" stays because it lacks the "__". A null pattern
// removes nothing.
TEST_F(ModuleContextTest, RemoveVariablesContainingIgnoresCaseInEveryModule) {
  context.SetGlobal("__priv1", i8_value(1));
  context.SetGlobal("my__PRIVData", i8_value(2));
  context.SetGlobal("private", i8_value(3));
  context.BeginModule("m.s", "m");
  context.SetGlobal("__Priv7", i8_value(4));
  context.SetGlobal("keep", i8_value(5));
  context.EndModule();

  context.RemoveVariablesContaining("__priv");
  EXPECT_FALSE(context.HasGlobal("__priv1"));
  EXPECT_FALSE(context.HasGlobal("my__privdata"));
  EXPECT_TRUE(context.HasGlobal("private"));
  EXPECT_FALSE(context.HasGlobal("m:__priv7"));
  EXPECT_TRUE(context.HasGlobal("m:keep"));
  context.RemoveVariablesContaining(nullptr);  // harmless
  EXPECT_TRUE(context.HasGlobal("m:keep"));
}

// Every variable is removed, including each module's __FILE__ and __MODULE__. The modules
// themselves stay, so the count is still 2.
TEST_F(ModuleContextTest, ClearAllVariablesEmptiesEveryModule) {
  context.SetGlobal("a", i8_value(1));
  context.BeginModule("m.s", "m");
  context.EndModule();
  context.ClearAllVariables();
  EXPECT_FALSE(context.HasGlobal("a"));
  EXPECT_FALSE(context.HasGlobal("__FILE__"));
  EXPECT_FALSE(context.HasGlobal("m:__MODULE__"));
  EXPECT_EQ(context.modules().size(), 2u);
}

// SetGlobal keeps the holder it is given. FindGlobal returns a reference that is same_as it, so a
// change made through the holder shows in the global. On a miss, found is false and the returned
// reference is nil.
TEST_F(ModuleContextTest, GlobalsShareTheHolderTheyAreGiven) {
  value_ref holder = i8_value(1);
  context.SetGlobal("a", holder);
  bool found = false;
  value_ref& ref = context.FindGlobal("a", found);
  EXPECT_TRUE(found);
  EXPECT_TRUE(ref.same_as(holder));
  holder->set_i8(2);
  EXPECT_EQ(global_text(context, "A"), "2");
  EXPECT_TRUE(context.RemoveGlobal("a"));
  EXPECT_FALSE(context.RemoveGlobal("a"));
  value_ref& missing = context.FindGlobal("a", found);
  EXPECT_FALSE(found);
  EXPECT_TRUE(missing.is_nil());
}

// The context's method-id counter starts at 102 and rises by one on each next().
TEST_F(ModuleContextTest, MethodIdsStartAt102) {
  EXPECT_EQ(context.method_ids()->next(), 102);
  EXPECT_EQ(context.method_ids()->next(), 103);
}

// Clearing first removes $G's __FILE__ and __MODULE__, so only a, b, c and d remain. The nil c is
// left out of the dump and the fresh value d prints as 0. Module m is emptied directly, so its
// text is only its header line.
TEST_F(ModuleContextTest, DumpGlobalsWritesOneTextPerModule) {
  context.ClearAllVariables();
  context.SetGlobal("a", i8_value(1));
  context.SetGlobal("b", raw_text_value("two"));
  context.SetGlobal("c", value_ref());  // nil: skipped
  context.SetGlobal("d", new_value());
  context.BeginModule("m.s", "m");
  context.EndModule();
  context.find_module("m")->variables().clear();

  // While in scope, the capture collects each text written to the debug output.
  setlet_test::DebugCapture capture;
  context.DumpGlobals();
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{
                "[script][dump global var][$G][global]a:1\n[script]b:two\n[script]d:0\n",
                "[script][dump global var][m]\n"}));
}

}  // namespace
}  // namespace os

namespace os {
namespace {

// With an inline size of 2, five pushes spill past the inline part but keep their order. Moving
// the vector takes every element and leaves the source empty.
TEST(InlineVector, KeepsOrderPastItsInlinePart) {
  inline_vector<int, 2> items;
  EXPECT_TRUE(items.empty());
  for (int i = 0; i < 5; ++i) items.push_back(i * 10);
  ASSERT_EQ(items.size(), 5u);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], static_cast<int>(i) * 10);
  inline_vector<int, 2> moved = std::move(items);
  EXPECT_EQ(moved[4], 40);
  EXPECT_TRUE(items.empty());
}

// Made with its size, its elements are made at once, numbers zeroed and holders nil, in one
// run of memory whether they fit in place or not; pushing past the place keeps them in order.
TEST(InlineVector, MadeWithItsSize) {
  // The sizes cover empty, exactly the inline size, one past it and well past it.
  for (size_t n : {0u, 2u, 3u, 9u}) {
    inline_vector<int64_t, 2> numbers(n);
    ASSERT_EQ(numbers.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(numbers[i], 0);
      EXPECT_EQ(numbers.data() + i, &numbers[i]);
    }
    inline_vector<value_ref, 2> holders(n);
    for (size_t i = 0; i < n; ++i) EXPECT_FALSE(holders[i]);
    holders.push_back(new_value());
    // One value and then three nils go after the n made elements, so the size is n + 4 and
    // holders[n] is the pushed value.
    for (int k = 0; k < 3; ++k) holders.push_back(value_ref());
    EXPECT_TRUE(holders[n]);
    EXPECT_EQ(holders.size(), n + 4);
  }
}

// Holders in the vector are released with it, moved ones once, wherever they sit.
TEST(InlineVector, ReleasesWhatItHolds) {
  value_ref held = new_value();
  {
    inline_vector<value_ref, 2> items;
    for (int i = 0; i < 3; ++i) items.push_back(held);
    // The count is 4: held plus three copies. Moving the vector adds and releases none, and once
    // the vector's scope ends only held remains, so the count is 1.
    EXPECT_EQ(held.use_count(), 4);
    inline_vector<value_ref, 2> moved = std::move(items);
    EXPECT_EQ(held.use_count(), 4);
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_TRUE(moved[2].same_as(held));
  }
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace os
