// The engine's operations through its C++ interface: globals it makes itself, version,
// factories, variable lookup and assignment, temporaries, debug texts, host modules.
#include "engine/cscript.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/test_support.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

using setlet_test::DebugCapture;

// A factory that never makes a module; only its address is used, as the value the engine stores
// once it is set.
int no_modules(const char*, CObjRegsister**) {
  return 0;
}

// ---- construction, version, factories ----

TEST(EngineConstruction, MakesEngineGlobalInG) {
  // A fresh engine already has $G as its current module and one global of its own, __engine__,
  // holding its address as an unsigned 64-bit number; __callback__ appears only once a module
  // factory is set.
  CScript engine;
  ASSERT_NE(engine.modules().current(), nullptr);
  EXPECT_EQ(engine.modules().current()->name(), "$G");
  value_ref out;
  ASSERT_EQ(engine.GetVar("__engine__", out), 1);
  ASSERT_TRUE(out->is_ui8());
  // The stored address is compared through the IScript base, since a cast to a base class may give
  // a different address than the CScript object itself.
  EXPECT_EQ(out->to_ui8(), reinterpret_cast<uintptr_t>(static_cast<IScript*>(&engine)));
  EXPECT_TRUE(engine.modules().HasGlobal("$G:__engine__"));
  EXPECT_EQ(engine.GetVar("__callback__", out), 0);

  value_ref file, name;
  EXPECT_EQ(engine.GetCurrentFile(file), 1);
  EXPECT_EQ(engine.GetCurrentModule(name), 1);
  // Nothing has run yet, so the current file is empty text while the current module's name is
  // already $G; both escape flags start on and no class factory is set.
  EXPECT_EQ(to_text(file), "");
  EXPECT_EQ(to_text(name), "$G");
  EXPECT_TRUE(engine.tab_escape());
  EXPECT_TRUE(engine.line_escape());
  EXPECT_EQ(engine.GetClassFactory(), nullptr);
}

TEST(EngineConstruction, VersionIsTheDouble1Point2) {
  CScript engine;
  value_ref out = raw_text_value("old");
  value_ref previous = out;
  // GetVersion points out at a new double value rather than writing into the value out held, so
  // previous still sees "old"; the double prints with fifteen decimals, giving 1.200000000000000
  // for 1.2.
  engine.GetVersion(out);
  ASSERT_TRUE(out->is_double());
  EXPECT_EQ(out->to_text(), "1.200000000000000");
  EXPECT_STREQ(previous->text_ptr(), "old") << "the holder is reset, not written into";
}

TEST(EngineConstruction, ModuleFactoryAddressBecomesCallbackGlobal) {
  CScript engine;
  // Setting a factory returns 1 and stores the function's address in the __callback__ global, read
  // back here as the same unsigned number.
  EXPECT_EQ(engine.SetModuleFactory(&no_modules), 1);
  value_ref out;
  ASSERT_EQ(engine.GetVar("__callback__", out), 1);
  ASSERT_TRUE(out->is_ui8());
  EXPECT_EQ(out->to_ui8(), reinterpret_cast<uintptr_t>(&no_modules));
}

TEST(EngineConstruction, EscapeFlags) {
  CScript engine;
  // Both flags were on after construction; passing 0 turns each one off.
  engine.SetTabEscape(0);
  engine.SetLineEscapes(0);
  EXPECT_FALSE(engine.tab_escape());
  EXPECT_FALSE(engine.line_escape());
}

TEST(EngineConstruction, HostPathIsAText) {
  CScript engine;
  value_ref out;
  // Only the outcome is checked: GetHostPath returns 1 and some non-empty text, whatever the path
  // is.
  ASSERT_EQ(engine.GetHostPath(out), 1);
  EXPECT_FALSE(to_text(out).empty());
}

// ---- variables ----

class EngineVariables : public ::testing::Test {
 protected:
  CScript engine;
};

TEST_F(EngineVariables, LookupIgnoresCaseAndRejectsNonNames) {
  engine.SetGlobal("count", i8_value(3));
  bool found = false;
  // Names match without regard to case, so Count finds count.
  EXPECT_EQ(engine.Lookup("Count", found)->to_i8(), 3);
  EXPECT_TRUE(found);
  // Each entry is empty, starts with a digit, is quoted, or holds an operator, space or
  // punctuation; even after SetGlobal with that text, Lookup must not find it and must return a
  // nil reference.
  for (const char* bad : {"", "1x", "\"count\"", "a+b", "a b", "f(", "a,b", "!x", "a=b", "a%b",
                          "a^b", "a|b", "a&b", "a<b", "a>b", "a/b", "a*b", "a-b"}) {
    engine.SetGlobal(bad, i8_value(1));
    value_ref& ref = engine.Lookup(bad, found);
    EXPECT_FALSE(found) << bad;
    EXPECT_TRUE(ref.is_nil()) << bad;
  }
  // A null name is treated like a bad one: not found, nil reference.
  value_ref& ref = engine.Lookup(nullptr, found);
  EXPECT_FALSE(found);
  EXPECT_TRUE(ref.is_nil());
}

TEST_F(EngineVariables, EmptyGlobalIsFoundByLookupButNotByLookupInto) {
  // new_value makes a holder with an empty value, not a nil holder: FindVar sets found to 1 and
  // returns it, while GetVar returns 0 with a nil out and LookupInto reports false.
  engine.SetGlobal("e", new_value());
  int found = -1;
  value_ref& ref = engine.FindVar("e", &found);
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(ref && ref->is_empty());
  value_ref out;
  EXPECT_EQ(engine.GetVar("e", out), 0);
  EXPECT_TRUE(out.is_nil());
  EXPECT_FALSE(engine.LookupInto("e", out));

  // A nil global counts as not found by LookupInto as well.
  engine.SetGlobal("n", value_ref());
  EXPECT_FALSE(engine.LookupInto("n", out));
}

TEST_F(EngineVariables, EmptyLocalIsFoundByBoth) {
  // Unlike the global case, an empty value held by a local is found by both Lookup and LookupInto;
  // LookupInto also ignores case and hands back the empty value itself.
  engine.PushBlock(block_kind::if_block);
  engine.Assign("e", new_value(), assign_mode::local);
  bool found = false;
  engine.Lookup("e", found);
  EXPECT_TRUE(found);
  value_ref out;
  EXPECT_TRUE(engine.LookupInto("E", out));
  EXPECT_TRUE(out->is_empty());
  engine.PopBlock();
}

TEST_F(EngineVariables, LookupIntoFindsOtherModulesGlobalsLookupDoesNot) {
  // BeginModule makes lib the current module until EndModule puts $G back, so this global lands in
  // lib.
  engine.modules().BeginModule("lib.s", "lib");
  engine.SetGlobal("only_in_lib", i8_value(7));
  engine.modules().EndModule();

  bool found = true;
  // Lookup sees locals and the current module's globals only; LookupInto also searches other
  // modules, and with a module prefix it asks that one module alone.
  EXPECT_TRUE(engine.Lookup("only_in_lib", found).is_nil());
  EXPECT_FALSE(found);
  value_ref out;
  ASSERT_TRUE(engine.LookupInto("ONLY_IN_LIB", out));
  EXPECT_EQ(out->to_i8(), 7);
  EXPECT_TRUE(engine.LookupInto("lib:only_in_lib", out));
  EXPECT_FALSE(engine.LookupInto("$G:only_in_lib", out)) << "qualified names ask one module";
  // A leading digit makes the text no name, and a null name gives false as well.
  EXPECT_FALSE(engine.LookupInto("9only_in_lib", out));
  EXPECT_FALSE(engine.LookupInto(nullptr, out));
}

TEST_F(EngineVariables, QualifiedNamesFromAnyModule) {
  engine.SetGlobal("x", i8_value(1));
  engine.modules().BeginModule("m.s", "m");
  bool found = false;
  // A $G: prefix reaches $G's global while m is current; an unknown prefix finds nothing.
  EXPECT_EQ(engine.Lookup("$G:x", found)->to_i8(), 1);
  EXPECT_TRUE(found);
  engine.Lookup("nosuch:x", found);
  EXPECT_FALSE(found);
  // Assigning through an unknown module's prefix does not create that module.
  engine.Assign("nosuch:x", i8_value(2), assign_mode::search);
  EXPECT_EQ(engine.modules().find_module("nosuch"), nullptr);
  // The qualified assignment from inside m writes $G's x, which the unqualified lookup after
  // EndModule reads as 3.
  engine.Assign("$G:x", i8_value(3), assign_mode::search);
  engine.modules().EndModule();
  EXPECT_EQ(engine.Lookup("x", found)->to_i8(), 3);
}

TEST_F(EngineVariables, LocalsAreSearchedInnermostFirstAcrossCalls) {
  engine.SetGlobal("x", raw_text_value("global"));
  engine.PushBlock(block_kind::if_block);
  engine.Assign("x", raw_text_value("outer"), assign_mode::local);
  // A call block does not hide the locals of the blocks below it: lookup goes from the innermost
  // block outward through all of them, then to the globals.
  engine.PushBlock(block_kind::call);
  engine.PushBlock(block_kind::while_loop);
  bool found = false;
  EXPECT_EQ(to_text(engine.Lookup("X", found)), "outer") << "a function sees its caller's locals";
  // A local assignment goes to the innermost block, the while loop, shadowing outer's x until that
  // block is popped.
  engine.Assign("x", raw_text_value("inner"), assign_mode::local);
  EXPECT_EQ(to_text(engine.Lookup("x", found)), "inner");
  ASSERT_EQ(engine.blocks().size(), 3u);
  EXPECT_EQ(engine.blocks().back().locals->size(), 1u);
  engine.PopBlock();
  EXPECT_EQ(to_text(engine.Lookup("x", found)), "outer");
  engine.PopBlock();
  engine.PopBlock();
  EXPECT_EQ(to_text(engine.Lookup("x", found)), "global");
  engine.PopBlock();  // popping an empty stack is harmless
}

TEST_F(EngineVariables, BlocksInheritTheReturnPositionOfTheBlockBelow) {
  static const char kEnd[] = "end";
  engine.PushBlock(block_kind::call);
  // PushBlock copies the return position of the block on top into the new block, so each nested
  // block inside a call knows where the call returns; a block pushed on an empty stack starts with
  // null.
  engine.blocks().back().return_position = kEnd;
  engine.PushBlock(block_kind::for_loop);
  EXPECT_EQ(engine.blocks().back().return_position, kEnd);
  // Each new block also gets its own empty locals table.
  EXPECT_TRUE(engine.blocks().back().locals && engine.blocks().back().locals->empty());
  engine.PushBlock(block_kind::if_block);
  EXPECT_EQ(engine.blocks().back().return_position, kEnd) << "every kind of block passes it on";
  while (!engine.blocks().empty()) engine.PopBlock();
  engine.PushBlock(block_kind::if_block);
  EXPECT_EQ(engine.blocks().back().return_position, nullptr);
  engine.PopBlock();
}

TEST_F(EngineVariables, AssignSearchWritesTheInnermostLocalThatHasTheName) {
  engine.PushBlock(block_kind::if_block);
  engine.Assign("x", raw_text_value("outer"), assign_mode::local);
  engine.PushBlock(block_kind::call);
  value_ref holder = raw_text_value("written");
  // Search mode finds the innermost local named x and binds the given holder to it, creating
  // nothing in the call block and no global.
  engine.Assign("x", holder, assign_mode::search);
  EXPECT_TRUE(engine.blocks().back().locals->empty()) << "no new local in the inner block";
  EXPECT_TRUE(engine.blocks().front().locals->find("x")->same_as(holder)) << "binds, no copy";
  EXPECT_FALSE(engine.modules().HasGlobal("x"));

  // When neither a local nor a global has the name, search mode makes a global; SetVar then writes
  // that global, as GetVarRef reads back.
  engine.Assign("y", raw_text_value("new"), assign_mode::search);
  EXPECT_TRUE(engine.modules().HasGlobal("y")) << "no local has it: a global";
  engine.SetVar("y", i8_value(2));
  EXPECT_EQ(to_text(engine.GetVarRef("y")), "2");

  // Global mode and SetGlobal write the module's global even while a local of the same name
  // exists, and leave that local as it was.
  engine.Assign("x", raw_text_value("global"), assign_mode::global);
  EXPECT_EQ(to_text(*engine.blocks().front().locals->find("x")), "written");
  EXPECT_TRUE(engine.modules().HasGlobal("x"));
  engine.SetGlobal("x", raw_text_value("global2"));
  EXPECT_EQ(to_text(*engine.blocks().front().locals->find("x")), "written");
  engine.PopBlock();
  engine.PopBlock();
}

TEST_F(EngineVariables, AssignLocalWithoutBlocksStoresAGlobal) {
  // With no block open there is nowhere for a local to go, so local mode stores a global.
  engine.Assign("z", i8_value(1), assign_mode::local);
  EXPECT_TRUE(engine.modules().HasGlobal("z"));
}

TEST_F(EngineVariables, UnderscoreDiscards) {
  // A single underscore is accepted in every mode and stored nowhere, neither as a global nor as a
  // local of an open block.
  for (assign_mode mode : {assign_mode::search, assign_mode::global, assign_mode::local}) {
    engine.Assign("_", i8_value(1), mode);
    EXPECT_FALSE(engine.modules().HasGlobal("_"));
  }
  engine.PushBlock(block_kind::if_block);
  engine.Assign("_", i8_value(1), assign_mode::local);
  EXPECT_TRUE(engine.blocks().back().locals->empty());
  engine.PopBlock();
  engine.Assign("__", i8_value(1), assign_mode::search);
  EXPECT_TRUE(engine.modules().HasGlobal("__")) << "only a single underscore discards";
}

TEST_F(EngineVariables, AssignedNamesShareOneHolder) {
  // SetGlobal binds the holder rather than copying its value, so both names refer to one value and
  // a change made through a is seen through b.
  value_ref holder = i8_value(1);
  engine.SetGlobal("a", holder);
  engine.SetGlobal("b", holder);
  engine.GetVarRef("a")->set_i8(5);
  EXPECT_EQ(engine.GetVarRef("b")->to_i8(), 5);
}

TEST_F(EngineVariables, ClearTempsRemovesPrivNamesEverywhere) {
  // NewTempName counts up from 1 on each call, giving __priv1, __priv2 and so on.
  EXPECT_EQ(engine.NewTempName(), "__priv1");
  EXPECT_EQ(engine.NewTempName(), "__priv2");
  engine.SetGlobal("__priv1", i8_value(1));
  engine.SetGlobal("my__privData", i8_value(2));
  engine.SetGlobal("keep", i8_value(3));
  engine.modules().BeginModule("m.s", "m");
  engine.SetGlobal("__PRIV9", i8_value(4));
  engine.modules().EndModule();
  engine.PushBlock(block_kind::if_block);
  engine.Assign("__priv2", i8_value(5), assign_mode::local);
  engine.Assign("local_keep", i8_value(6), assign_mode::local);

  // ClearTemps removes each variable whose name contains __priv in any case, wherever it stands in
  // the name, from every module's globals and from the locals of open blocks; other names stay.
  EXPECT_EQ(engine.ClearTemps(123), 1);
  EXPECT_FALSE(engine.modules().HasGlobal("__priv1"));
  EXPECT_FALSE(engine.modules().HasGlobal("my__privData"));
  EXPECT_FALSE(engine.modules().HasGlobal("m:__priv9"));
  EXPECT_TRUE(engine.modules().HasGlobal("keep"));
  EXPECT_EQ(engine.blocks().back().locals->find("__priv2"), nullptr);
  EXPECT_NE(engine.blocks().back().locals->find("local_keep"), nullptr);
  engine.PopBlock();
  // The temporary counter keeps counting after the clear, so a name already handed out is not
  // handed out again.
  EXPECT_EQ(engine.NewTempName(), "__priv3") << "the counter is never reset";
}

TEST_F(EngineVariables, ResetClearsEveryModulesVariablesAndTheAbortFlag) {
  engine.SetGlobal("a", i8_value(1));
  engine.modules().BeginModule("m.s", "m");
  engine.modules().EndModule();
  // While aborted, both ExecText and RunString return 0 without running anything.
  engine.set_abort();
  EXPECT_EQ(engine.ExecText(""), 0);
  EXPECT_EQ(engine.RunString("// nothing"), 0) << "an aborted engine runs nothing";
  // Reset returns 1, clears the abort flag so text runs again, and empties the globals of $G and
  // of the other module, including __engine__, which the engine made itself.
  EXPECT_EQ(engine.Reset(), 1);
  EXPECT_FALSE(engine.aborted());
  EXPECT_EQ(engine.ExecText(""), 1);
  EXPECT_FALSE(engine.modules().HasGlobal("a"));
  EXPECT_FALSE(engine.modules().HasGlobal("__engine__"));
  EXPECT_FALSE(engine.modules().HasGlobal("m:__FILE__"));
}

TEST_F(EngineVariables, SetAccessorsNeedsAVariableAndAFunction) {
  EXPECT_EQ(engine.SetAccessors(value_ref(), raw_text_value("g"), raw_text_value("s")), 0);
  EXPECT_EQ(engine.SetAccessors(raw_text_value("v"), value_ref(), value_ref()), 0);
  // A getter that is not text, here the number 5, counts as absent, so the call succeeds on the
  // setter alone; the record keeps the getter as empty text and the setter's name qualified with
  // the current module, $G.
  EXPECT_EQ(engine.SetAccessors(raw_text_value("v"), i8_value(5), raw_text_value("set_v")), 1);
  const auto* record = engine.modules().GetAccessors("v");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->first, "") << "a getter that is not a string counts as absent";
  EXPECT_EQ(record->second, "$G:set_v");
}

// ---- debug texts ----

TEST_F(EngineVariables, DumpVarTexts) {
  engine.SetGlobal("y", i8_value(5));
  engine.SetGlobal("e", new_value());
  engine.SetGlobal("d", raw_text_value("two words"));
  DebugCapture capture;
  // DumpVar returns 0 for a missing name and 1 for an existing one, writes the name as given,
  // prints an empty value as nil while still reporting exist:1, and writes nothing for a null
  // name.
  EXPECT_EQ(engine.DumpVar("x"), 0);
  EXPECT_EQ(engine.DumpVar("Y"), 1);
  engine.DumpVar("e");
  engine.DumpVar("d");
  engine.DumpVar(nullptr);
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                 "[script][dump var]x:nil (exist:0)\n",
                                 "[script][dump var]Y:5 (exist:1)\n",
                                 "[script][dump var]e:nil (exist:1)\n",
                                 "[script][dump var]d:two words (exist:1)\n",
                             }));

  value_ref out;
  // DumpVarValue binds out to the variable's own holder, not a copy.
  engine.DumpVarValue("y", out);
  EXPECT_TRUE(out.same_as(engine.GetVarRef("y")));
}

TEST_F(EngineVariables, DumpScopesWritesGlobalsThenLocalsInnermostFirst) {
  // Reset removes __engine__, so g is the only global listed; with no block open the text of
  // locals is empty.
  engine.Reset();
  engine.SetGlobal("g", i8_value(1));
  {
    DebugCapture capture;
    engine.DumpScopes();
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"[script][dump global var][$G][global]g:1\n", ""}));
  }
  engine.PushBlock(block_kind::if_block);
  engine.Assign("a", i8_value(1), assign_mode::local);
  engine.Assign("b", raw_text_value("x"), assign_mode::local);
  engine.Assign("nil", value_ref(), assign_mode::local);
  engine.PushBlock(block_kind::while_loop);
  engine.Assign("c", new_value(), assign_mode::local);
  {
    DebugCapture capture;
    engine.DumpScopes();
    auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    // Locals print innermost block first, each as [script][local][name:text] followed by a tab; an
    // empty value prints as 0 here, and the local bound to a nil holder does not appear.
    EXPECT_EQ(texts[1], "[script][local][c:0]\t[script][local][a:1]\t[script][local][b:x]\t\n");
  }
  engine.PopBlock();
  engine.PopBlock();
}

// ---- running text ----

TEST(EngineRun, ExecTextOfEmptyAndNullTexts) {
  CScript engine;
  // An empty text runs and returns 1; a null text returns 0 from both ExecText and RunString.
  EXPECT_EQ(engine.ExecText(""), 1);
  EXPECT_EQ(engine.ExecText(nullptr), 0);
  EXPECT_EQ(engine.RunString(nullptr), 0);
  EXPECT_EQ(engine.RunString(""), 1);
}

TEST(EngineRun, CommentsBlankLinesAndStringLiteralsRun) {
  const char* texts[] = {
      "// only a comment",
      "//code:utf-8\r\n\r\n   // indented comment\r\n\t\r\n",
      "\"a bare string\"\n\"another; with a semicolon\"\n",
      "// a comment; with a semicolon\n\"x\"",
      "\n\n\n",
  };
  // Each text gets a new engine so nothing from one run carries into the next; each must return 1.
  for (const char* text : texts) {
    CScript engine;
    EXPECT_EQ(engine.RunString(text), 1) << text;
  }
}

TEST(EngineRun, RunStringRemovesTemporaries) {
  CScript engine;
  engine.SetGlobal("__priv5", i8_value(1));
  // RunString clears temporaries after its run, so a __priv global set before it is gone; ExecText
  // leaves it.
  EXPECT_EQ(engine.RunString("// x"), 1);
  EXPECT_FALSE(engine.modules().HasGlobal("__priv5"));
  engine.SetGlobal("__priv6", i8_value(1));
  EXPECT_EQ(engine.ExecText("// x"), 1);
  EXPECT_TRUE(engine.modules().HasGlobal("__priv6")) << "ExecText removes nothing";
}

TEST(EngineRun, ExecTextRestoresTheOuterText) {
  CScript engine;
  const char* outer = "// outer";
  engine.RunString(outer);
  // The position is moved into the outer text to show that ExecText puts back both the text and
  // the exact position after running nested text.
  engine.set_current_position(outer + 3);
  EXPECT_EQ(engine.ExecText("// nested\n"), 1);
  EXPECT_EQ(engine.current_text(), outer);
  EXPECT_EQ(engine.current_position(), outer + 3);
}

// ---- functions, methods, factories ----

TEST(EngineFunctions, HasFunction) {
  CScript engine;
  // Null, empty and undefined names all give false.
  EXPECT_FALSE(engine.HasFunction(nullptr));
  EXPECT_FALSE(engine.HasFunction(""));
  EXPECT_FALSE(engine.HasFunction("f"));
  // Defining f while $G is current makes it findable in any case and through a $G: prefix, but not
  // through another module's prefix.
  engine.modules().DefineFunction(
      "f", std::make_shared<FunctionRecord>("end", 0, std::vector<std::string>{}));
  EXPECT_TRUE(engine.HasFunction("F"));
  EXPECT_TRUE(engine.HasFunction("$G:f"));
  EXPECT_FALSE(engine.HasFunction("nosuch:f"));
}

TEST(EngineFunctions, CallFunctionNeedsAStringName) {
  CScript engine;
  value_ref result;
  // CallFunction returns 0 when the name is nil, is not text, or names no function.
  EXPECT_EQ(engine.CallFunction(value_ref(), nullptr, 0, result, nullptr, 0), 0);
  EXPECT_EQ(engine.CallFunction(i8_value(1), nullptr, 0, result, nullptr, 0), 0);
  EXPECT_EQ(engine.CallFunction(raw_text_value("undefined"), nullptr, 0, result, nullptr, 0), 0);
}

TEST(EngineFunctions, InvokeMethodReachesTablesAndStreamsOnly) {
  CScript engine;
  value_ref table = new_value();
  table->set_object(new varobject());
  table->object_ptr()->Append(i8_value(1));
  value_ref stream = new_value();
  stream->set_stream(new varstream());
  stream->stream_ptr()->append("abc", 3);
  value_ref result;
  // The table's size method, looked up by name, reports one element; the stream's method 1 reports
  // 3 after three bytes were appended.
  EXPECT_EQ(engine.InvokeMethod(table, table->object_ptr()->GetMethodId("size"), nullptr, 0, result,
                                nullptr, 0),
            1);
  EXPECT_EQ(result->to_ui8(), 1u);
  EXPECT_EQ(engine.InvokeMethod(stream, 1, nullptr, 0, result, nullptr, 0), 1);
  EXPECT_EQ(result->to_ui8(), 3u);
  // Method id 0 on the table, and any call on a text or a nil value, return 0.
  EXPECT_EQ(engine.InvokeMethod(table, 0, nullptr, 0, result, nullptr, 0), 0);
  EXPECT_EQ(engine.InvokeMethod(raw_text_value("abc"), 1, nullptr, 0, result, nullptr, 0), 0);
  EXPECT_EQ(engine.InvokeMethod(value_ref(), 1, nullptr, 0, result, nullptr, 0), 0);
}

// Counts AddRef and Release calls so the engine's reference handling can be checked; it offers no
// classes.
class CountingClassFactory : public IClassFactory {
 public:
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  bool HasClass(const char*) override { return false; }
  bool CreateInstance(const char*, value_ref&) override { return false; }
  int refs = 0;
};

TEST(EngineFunctions, ClassFactoryIsReferenceCounted) {
  CountingClassFactory first, second;
  {
    CScript engine;
    // SetClassFactory returns the previous factory, adds a reference to the new one and releases
    // the old one.
    EXPECT_EQ(engine.SetClassFactory(&first), nullptr);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(engine.GetClassFactory(), &first);
    EXPECT_EQ(engine.SetClassFactory(&second), &first);
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 1);
    // Setting the factory already held returns it and leaves its count at 1.
    EXPECT_EQ(engine.SetClassFactory(&second), &second);
    EXPECT_EQ(second.refs, 1) << "setting the same factory again keeps one reference";
  }
  // Destroying the engine releases the factory it holds; setting null releases the current one and
  // clears it.
  EXPECT_EQ(second.refs, 0) << "the engine releases its factory";
  CScript engine;
  engine.SetClassFactory(&first);
  EXPECT_EQ(engine.SetClassFactory(nullptr), &first);
  EXPECT_EQ(first.refs, 0);
  EXPECT_EQ(engine.GetClassFactory(), nullptr);
}

// A host module made by the test factory; counts its lives and Init calls.
struct Counters {
  int created = 0;
  int init = 0;
  int destroyed = 0;
  int factory_calls = 0;
};
// A global because the factory is a plain function pointer with no context to carry counts; each
// test resets it first.
Counters g_counters;

class TestHostModule : public CObjRegsister {
 public:
  TestHostModule() { ++g_counters.created; }
  ~TestHostModule() override { ++g_counters.destroyed; }
  bool Init() override {
    ++g_counters.init;
    return true;
  }
};

int test_factory(const char* name, CObjRegsister** out) {
  ++g_counters.factory_calls;
  // Any other name returns 0 and leaves out untouched, so the engine gets no module.
  if (!equals_nocase(name, "setlet_test_module")) return 0;
  *out = new TestHostModule();
  return 1;
}

TEST(EngineHostModules, FactoryModulesAreMadeOnceAndKnowTheirEngine) {
  g_counters = {};
  {
    CScript engine;
    EXPECT_EQ(engine.FindHostModule("setlet_test_module"), nullptr) << "no factory yet";
    engine.SetModuleFactory(&test_factory);
    // The first lookup calls the factory once, which creates the module and runs Init; the engine
    // sets the module's engine to itself.
    CObjRegsister* module = engine.FindHostModule("setlet_test_module");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->engine(), static_cast<IScript*>(&engine));
    // The second lookup, in another case, returns the same module without calling the factory
    // again, so created, init and factory_calls all stay at 1.
    EXPECT_EQ(engine.FindHostModule("SETLET_TEST_MODULE"), module) << "names ignore case";
    EXPECT_EQ(g_counters.created, 1);
    EXPECT_EQ(g_counters.init, 1);
    EXPECT_EQ(g_counters.factory_calls, 1);
    // Unknown, empty and null names give null, and no module is destroyed while the engine lives.
    EXPECT_EQ(engine.FindHostModule("setlet_unknown_module"), nullptr);
    EXPECT_EQ(engine.FindHostModule(""), nullptr);
    EXPECT_EQ(engine.FindHostModule(nullptr), nullptr);
    EXPECT_EQ(g_counters.destroyed, 0);
  }
  // Leaving the scope destroys the engine, which deletes the one module it made.
  EXPECT_EQ(g_counters.destroyed, 1) << "host modules die with the engine";
}

}  // namespace
}  // namespace os
