// js.<module>.<member> calls reach host modules by name and method id; script functions
// are called back from host code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cscript.h"
#include "values/host_module.h"
#include "values/varobject.h"

namespace {

using os::value_ref;

// A module for tests: records what reached it.
class TestModule : public os::CObjRegsister {
 public:
  // Counters are static so tests can read them without a handle to the module the engine made;
  // SetUp resets only inits and created, while last_args and last_extra_count carry over between
  // tests.
  static int inits;
  static int created;
  static std::vector<std::string> last_args;
  // Starts at -1 so a test can tell whether InvokeEx ever ran; otherwise it holds the number of
  // extra result slots the engine offered.
  static int last_extra_count;

  TestModule() { ++created; }
  bool Init() override {
    ++inits;
    return true;
  }
  // The five names map to ids 1 to 5 by position, matched without case, so "Echo" gives 1. "stop"
  // maps to the abort id and "hidden" to -5. Any other name gets kNoMethod; the tests show both -5
  // and unknown names end as empty values.
  int32_t GetMethodId(const char* name) override {
    static const char* const kNames[] = {"echo", "r", "multi", "count", "answer"};
    for (int32_t i = 0; i < 5; ++i)
      if (os::equals_nocase(name, kNames[i])) return i + 1;
    if (os::equals_nocase(name, "stop")) return os::kAbortMethodId;
    if (os::equals_nocase(name, "hidden")) return -5;
    return os::kNoMethod;
  }
  // Only id 2 ("r") answers as a property. The tests show "js.test.r" and "js.test.r()" both read
  // it, while "r(5)" gives an empty value.
  int GetProperty(int32_t id, value_ref& result) override {
    if (id != 2) return 0;
    result.reset(new os::_variant_());
    result->set_raw_text("property");
    return 1;
  }
  // Records how many extra slots were offered. For id 3 ("multi") it fills the result and, when at
  // least one slot exists, the first extra slot. Every other id goes to Invoke, so their extra
  // slots stay untouched.
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override {
    last_extra_count = extra_count;
    if (id == 3) {
      result.reset(new os::_variant_());
      result->set_raw_text("first");
      if (extra_count >= 1) {
        extra[0].reset(new os::_variant_());
        extra[0]->set_raw_text("second");
      }
      return 1;
    }
    return Invoke(id, args, argc, result);
  }
  // Keeps each argument's text first, so tests see what arrived. Id 1 joins them with a '|' after
  // each, so (1, "x") gives "1|x|". Id 4 returns the argument count. Id 5 returns the text "42",
  // which the engine gives back typed as i8.
  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    last_args.clear();
    for (int i = 0; i < argc; ++i) last_args.push_back(os::to_text(args[i]));
    switch (id) {
      case 1: {
        std::string joined;
        for (const std::string& a : last_args) joined += a + "|";
        result.reset(new os::_variant_());
        result->set_raw_text(joined.c_str());
        return 1;
      }
      case 4:
        result.reset(new os::_variant_());
        result->set_i8(argc);
        return 1;
      case 5:
        result.reset(new os::_variant_());
        result->set_text("42");
        return 1;
      default:
        return CObjRegsister::Invoke(id, args, argc, result);
    }
  }
};
int TestModule::inits = 0;
int TestModule::created = 0;
std::vector<std::string> TestModule::last_args;
int TestModule::last_extra_count = -1;

// Only the name "test", in any case, makes a module; returning 0 leaves the name unknown to the
// engine.
int test_factory(const char* name, os::CObjRegsister** out) {
  if (!os::equals_nocase(name, "test")) return 0;
  *out = new TestModule();
  return 1;
}

class HostBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Statics outlive each test, so they are zeroed here. The factory must be set before any
    // RunString for js.test to resolve.
    TestModule::inits = TestModule::created = 0;
    engine.SetModuleFactory(&test_factory);
  }
  // Gives "<missing>" when the lookup reports no variable, which tells a never-assigned name apart
  // from one holding an empty value.
  std::string var(const char* name) {
    value_ref out;
    int found = 0;
    value_ref& ref = engine.FindVar(name, &found);
    out = ref;
    return found ? os::to_text(out) : "<missing>";
  }
  // Ignores found, so a missing name reports whatever type FindVar's returned holder has.
  std::string type(const char* name) {
    int found = 0;
    value_ref out = engine.FindVar(name, &found);
    return os::type_name(out);
  }
  os::CScript engine;
};

TEST_F(HostBinding, ModuleAndMemberNamesIgnoreCase) {
  ASSERT_EQ(engine.RunString("a = js.test.echo(1, \"x\")\nb = js.TEST.Echo(2)\n"), 1);
  EXPECT_EQ(var("a"), "1|x|");
  EXPECT_EQ(var("b"), "2|");
  // Both spellings reach one instance: the module is created and initialised once for the engine.
  EXPECT_EQ(TestModule::created, 1);
  EXPECT_EQ(TestModule::inits, 1);
}

// A module table handed to the engine is asked before the factory; a name in neither stays
// unknown.
TEST(HostModuleTable, TableComesBeforeTheFactory) {
  // make_module builds a TestModule, so the constructor counts it too: one from the table plus one
  // from the factory gives created == 2.
  static const os::module_entry kTable[] = {{"tabled", &os::make_module<TestModule>}};
  TestModule::created = 0;
  os::CScript engine;
  engine.AddModules(kTable, 1);
  engine.SetModuleFactory(&test_factory);
  ASSERT_EQ(engine.RunString("a = js.TABLED.echo(7)\nb = js.test.echo(8)\nc = js.none.echo(9)\n"),
            1);
  int found = 0;
  EXPECT_EQ(os::to_text(engine.FindVar("a", &found)), "7|");
  EXPECT_EQ(os::to_text(engine.FindVar("b", &found)), "8|");
  // A module found in neither source gives an empty value without failing the run.
  EXPECT_STREQ(os::type_name(engine.FindVar("c", &found)), "empty");
  EXPECT_EQ(TestModule::created, 2);
}

TEST_F(HostBinding, PropertyWithAndWithoutParentheses) {
  ASSERT_EQ(engine.RunString("a = js.test.r\nb = js.test.r()\nc = js.test.r(5)\n"), 1);
  EXPECT_EQ(var("a"), "property");
  EXPECT_EQ(var("b"), "property");
  EXPECT_EQ(type("c"), "empty");
}

TEST_F(HostBinding, EmptyParenthesesPassOneEmptyArgument) {
  ASSERT_EQ(engine.RunString("n = js.test.count()\nm = js.test.count(1, 2, 3)\n"), 1);
  // Empty parentheses still pass one argument, so count() reports 1.
  EXPECT_EQ(var("n"), "1");
  EXPECT_EQ(var("m"), "3");
}

TEST_F(HostBinding, ArgumentsAreEvaluatedAndNested) {
  ASSERT_EQ(engine.RunString("x = 5\nfunc f(v)\n return v * 2\nend\n"
                             "a = js.test.echo(x + 1, f(x), \"a,b\", js.test.echo(7))\n"),
            1);
  // The nested echo(7) returns "7|", which the outer call then joins with its own '|', hence
  // "7||".
  EXPECT_EQ(var("a"), "6|10|a,b|7||");
}

TEST_F(HostBinding, TextResultsAreTypedByTheirForm) {
  ASSERT_EQ(engine.RunString("a = js.test.answer(1)\nb = a + 1\n"), 1);
  EXPECT_EQ(type("a"), "i8");
  EXPECT_EQ(var("b"), "43");
}

TEST_F(HostBinding, SeveralNamesReceiveExtraResults) {
  ASSERT_EQ(engine.RunString("local a, b = js.test.multi(\"x\", \"y\")\n"), 1);
  // Two names on the left make the engine offer exactly one extra slot.
  EXPECT_EQ(TestModule::last_extra_count, 1);
  EXPECT_EQ(var("a"), "first");
  EXPECT_EQ(var("b"), "second");
}

TEST_F(HostBinding, UnknownModulesAndMembersGiveEmptyValues) {
  ASSERT_EQ(
      engine.RunString("a = js.nosuch.f(1)\nb = js.test.nosuch(1) + 5\nc = js.test.hidden(1)\n"),
      1);
  EXPECT_EQ(type("a"), "empty");
  EXPECT_EQ(type("b"), "empty");
  EXPECT_EQ(type("c"), "empty");
}

TEST_F(HostBinding, HostCallsWorkInConditions) {
  ASSERT_EQ(engine.RunString("if(js.test.count(1, 2) == 2)\nthen\n ok = 1\nend\n"), 1);
  EXPECT_EQ(var("ok"), "1");
}

TEST_F(HostBinding, AbortStopsEveryRunUntilReset) {
  // The abort id stops the function and the rest of the script, and RunString returns 0.
  EXPECT_EQ(engine.RunString("a = 1\nfunc f()\n js.test.stop\n b = 2\nend\nf()\nc = 3\n"), 0);
  EXPECT_EQ(var("a"), "1");
  EXPECT_EQ(var("b"), "<missing>");
  EXPECT_EQ(var("c"), "<missing>");
  // The abort persists across runs until Reset clears it.
  EXPECT_EQ(engine.RunString("d = 4\n"), 0);
  EXPECT_EQ(var("d"), "<missing>");
  engine.Reset();
  EXPECT_EQ(engine.RunString("d = 4\n"), 1);
  EXPECT_EQ(var("d"), "4");
}

TEST_F(HostBinding, CallFunctionFromHostCode) {
  ASSERT_EQ(engine.RunString("func pair(a, b)\n return a + b, a * b\nend\n"), 1);
  value_ref name = os::new_value();
  name->set_raw_text("pair");
  std::vector<value_ref> args = {os::new_value(), os::new_value()};
  args[0]->set_i8(3);
  args[1]->set_i8(4);
  value_ref result;
  value_ref extra[1];
  ASSERT_EQ(engine.CallFunction(name, args.data(), 2, result, extra, 1), 1);
  EXPECT_EQ(os::to_text(result), "7");
  EXPECT_EQ(os::to_text(extra[0]), "12");
  // A host-side call leaves no blocks behind on the engine.
  EXPECT_TRUE(engine.blocks().empty());

  value_ref number = os::new_value();
  number->set_i8(1);
  // A name that is not text, or an unknown function, makes CallFunction return 0.
  EXPECT_EQ(engine.CallFunction(number, args.data(), 2, result, nullptr, 0), 0);
  name->set_raw_text("nosuch");
  EXPECT_EQ(engine.CallFunction(name, args.data(), 2, result, nullptr, 0), 0);
}

TEST_F(HostBinding, InvokeMethodReachesTablesStreamsAndClassMethods) {
  ASSERT_EQ(engine.RunString("class C()\n func __init__(self)\n end\n func get(self, x)\n"
                             "  return x + 1\n end\nendclass\nc = C()\nt = {1, 2}\n"),
            1);
  int found = 0;
  value_ref t = engine.FindVar("t", &found);
  value_ref result = os::new_value();
  ASSERT_EQ(
      engine.InvokeMethod(t, t->object_ptr()->GetMethodId("size"), nullptr, 0, result, nullptr, 0),
      1);
  EXPECT_EQ(os::to_text(result), "2");

  value_ref c = engine.FindVar("c", &found);
  value_ref arg = os::new_value();
  arg->set_i8(9);
  ASSERT_EQ(
      engine.InvokeMethod(c, c->object_ptr()->GetMethodId("get"), &arg, 1, result, nullptr, 0), 1);
  EXPECT_EQ(os::to_text(result), "10");

  value_ref plain = os::new_value();
  plain->set_i8(1);
  // Only objects answer InvokeMethod; a plain number and a null value both give 0.
  EXPECT_EQ(engine.InvokeMethod(plain, 1, nullptr, 0, result, nullptr, 0), 0);
  EXPECT_EQ(engine.InvokeMethod(value_ref(), 1, nullptr, 0, result, nullptr, 0), 0);
}

TEST_F(HostBinding, FirstScriptClassMethodGetsId102) {
  ASSERT_EQ(engine.RunString("class C()\n func a(self)\n end\n func b(self)\n end\nendclass\n"), 1);
  int found = 0;
  value_ref c = engine.FindVar("C", &found);
  ASSERT_TRUE(c && c->is_object());
  // Script class methods are numbered from 102 in the order they are declared.
  EXPECT_EQ(c->object_ptr()->GetMethodId("a"), 102);
  EXPECT_EQ(c->object_ptr()->GetMethodId("b"), 103);
}

}  // namespace
