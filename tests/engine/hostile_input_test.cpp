// Scripts built to hurt the engine: deep structures, long chains, values past the limits and
// host calls that run out of memory. Each must end cleanly, with a clear debug line where a
// statement fails. The inputs are generated here, not stored.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "engine/cscript.h"
#include "engine/expressions.h"
#include "platform/debug_output.h"
#include "support/test_support.h"
#include "values/host_module.h"
#include "values/limits.h"

namespace os {
namespace {

std::vector<std::string> g_output;

void collect(std::string_view text) {
  g_output.emplace_back(text);
}

// A host module whose calls fail the way a host call can under pressure.
class ThrowingModule : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override {
    if (equals_nocase(name, "exhaust")) return 1;
    if (equals_nocase(name, "toolong")) return 2;
    return kNoMethod;
  }
  int Invoke(int32_t id, value_ref*, int, value_ref& result) override {
    if (id == 1) throw std::bad_alloc();
    result.reset(new _variant_());
    result->take_text(new char[1]{});
    check_text_length(kMaxTextLength + 1);
    return 1;
  }
};

int throwing_factory(const char* name, CObjRegsister** out) {
  if (!equals_nocase(name, "pressure")) return 0;
  *out = new ThrowingModule();
  return 1;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    g_output.clear();
    previous_ = platform::set_debug_sink(collect);
  }
  void TearDown() override { platform::set_debug_sink(previous_); }

  std::string global(CScript& engine, const char* name) {
    value_ref out;
    return engine.modules().GetGlobal(name, out) ? to_text(out) : "<none>";
  }
  bool output_has(const std::string& piece) {
    for (const std::string& line : g_output)
      if (line.find(piece) != std::string::npos) return true;
    return false;
  }

  platform::DebugSink previous_ = nullptr;
};

// Freeing values walks a work list, so the end of the engine copes with any depth.
TEST_F(HostileInput, LongChainsAndDeepLiteralsAreFreedWithoutRecursion) {
  struct shape {
    const char* name;
    std::string script;
  };
  const std::vector<shape> shapes = {
      {"chain of 100000 tables",
       "t = {}\ni = 0\nwhile(i < 100000)\n u = {}\n u.next = t\n t = u\n i = i + 1\nend\nok = 1\n"},
      {"85000 nested braces",
       "t = " + std::string(85000, '{') + std::string(85000, '}') + "\nok = 1\n"},
  };
  for (const shape& s : shapes) {
    CScript engine;
    EXPECT_EQ(engine.RunString(s.script.c_str()), 1) << s.name;
    EXPECT_EQ(global(engine, "ok"), "1") << s.name;
  }
}

TEST_F(HostileInput, MethodLookupWalksLongClassChainsWithoutRecursion) {
  std::string script =
      "class C0()\n func __init__(self)\n end\n func base(self)\n  return 7\n end\nendclass\n";
  const int kClasses = 40000;
  for (int i = 1; i < kClasses; ++i)
    script += "class C" + std::to_string(i) + "(C" + std::to_string(i - 1) + ")\nendclass\n";
  script += "o = C" + std::to_string(kClasses - 1) + "()\nx = o.missing()\ny = o.base()\n";
  CScript engine;
  engine.RunString(script.c_str());
  EXPECT_EQ(global(engine, "y"), "7") << "the root's method is found through the whole chain";
}

// Sub-tables shared by several entries make a walk exponential: it stops at its budget.
TEST_F(HostileInput, WalksOfSharedSubTablesFailTheStatement) {
  const std::string build =
      "t = {1}\ni = 0\nwhile(i < 40)\n u = {}\n u.a = t\n u.b = t\n t = u\n i = i + 1\nend\n";
  for (const char* call : {"t.toxml(\"r\")", "t.tojson()"}) {
    g_output.clear();
    CScript engine;
    const std::string script =
        build + "before = 1\nfunc f()\n r = " + call + "\n after = 2\nend\nf()\nlast = 3\n";
    engine.RunString(script.c_str());
    EXPECT_TRUE(output_has("[script][error]statement failed:")) << call;
    EXPECT_TRUE(output_has("entries")) << call;
    EXPECT_EQ(global(engine, "r"), "<none>") << call;
    EXPECT_EQ(global(engine, "after"), "<none>") << "the function's run stops: " << call;
    EXPECT_EQ(global(engine, "last"), "3") << "the script goes on: " << call;
  }
}

TEST_F(HostileInput, DeepChainsConvertToTextUpToTheNestingLimit) {
  auto chain = [](int depth) {
    return "t = {1}\ni = 1\nwhile(i < " + std::to_string(depth) +
           ")\n u = {}\n u.n = t\n t = u\n i = i + 1\nend\n";
  };
  {
    CScript engine;
    engine.RunString((chain(900) + "j = t.tojson()\nc = t.clone()\nok = 1\n").c_str());
    const std::string json = global(engine, "j");
    EXPECT_EQ(json.size(), std::string("{\"n\":").size() * 899 + 3 + 899 + 1);
    EXPECT_EQ(global(engine, "ok"), "1");
  }
  {
    CScript engine;
    engine.RunString((chain(20000) + "j = t.tojson()\nc = t.clone()\nok = 1\n").c_str());
    EXPECT_TRUE(output_has("nested more than 1000 deep"));
    EXPECT_EQ(global(engine, "ok"), "<none>") << "a failed statement ends the top-level run";
  }
}

TEST_F(HostileInput, TextsPastTheLimitFailTheConcatenation) {
  value_ref half = new_value();
  half->set_raw_text(std::string(kMaxTextLength / 2 + 1, 'a'));
  EXPECT_THROW(BinaryOp(*half, "+", *half), value_limit_error);
}

TEST_F(HostileInput, HostCallsThatThrowFailCleanly) {
  {
    CScript engine;
    engine.SetModuleFactory(&throwing_factory);
    EXPECT_EQ(engine.RunString("a = 1\nfunc f()\n s = js.pressure.toolong()\nend\nf()\nb = 2\n"),
              1);
    EXPECT_TRUE(output_has("longer than 268435456 bytes"));
    EXPECT_EQ(global(engine, "b"), "2") << "only the statement fails";
  }
  {
    g_output.clear();
    CScript engine;
    engine.SetModuleFactory(&throwing_factory);
    EXPECT_EQ(engine.RunString("a = 1\nfunc f()\n s = js.pressure.exhaust()\nend\nf()\nb = 2\n"),
              0);
    EXPECT_TRUE(output_has("[script][error]out of memory"));
    EXPECT_EQ(global(engine, "a"), "1");
    EXPECT_EQ(global(engine, "b"), "<none>") << "running out of memory ends the run";
  }
}

// Nested blocks run where they stand in the text; deep nesting with long bodies works.
TEST_F(HostileInput, DeeplyNestedBlocksRunInPlace) {
  const int kDepth = 300;
  const std::string filler = "// " + std::string(2000, 'x') + "\n";
  std::string script;
  for (int i = 0; i < kDepth; ++i)
    script += "if(1)\nthen\n" + filler + "n = " + std::to_string(i) + "\n";
  script += "deep = 1\n";
  for (int i = 0; i < kDepth; ++i) script += "end\n";
  script += "while(n > 0)\n if(n > 5)\n then\n  n = 5\n else\n  n = n - 1\n end\nend\nafter = n\n";
  CScript engine;
  EXPECT_EQ(engine.RunString(script.c_str()), 1);
  EXPECT_EQ(global(engine, "deep"), "1");
  EXPECT_EQ(global(engine, "after"), "0");
}

// Calls nested in calls' arguments recurse while the arguments are read, with no text run of
// their own: deep enough, they stop the run as endless recursion does, instead of
// exhausting the stack; a couple of hundred of them still run (sanitizer builds included,
// whose frames are many times larger).
TEST_F(HostileInput, CallsNestedInArgumentsStopTheRunWhenTooDeep) {
  auto nested = [](int depth) {
    std::string script = "func f(x)\n  return x\nend\nr = ";
    for (int i = 0; i < depth; ++i) script += "f(";
    script += "1";
    script += std::string(depth, ')');
    return script + "\nafter = 1\n";
  };
  {
    CScript engine;
    EXPECT_EQ(engine.RunString(nested(200).c_str()), 1);
    EXPECT_EQ(global(engine, "r"), "1");
  }
  CScript engine;
  EXPECT_EQ(engine.RunString(nested(50000).c_str()), 0);
  EXPECT_TRUE(output_has("scripts nested too deep"));
  EXPECT_EQ(global(engine, "after"), "<none>");
}

TEST_F(HostileInput, ByteOrderMarkOfAScriptFileIsSkipped) {
  setlet_test::ScratchDir dir;
  for (const char* name : {"bom.s", "lib.s"}) {
    dir.write(name, std::string("\xEF\xBB\xBF") +
                        (name[0] == 'b' ? "first = 1\nimport(\"lib.s\")\n" : "second = 2\n"));
  }
  CScript engine;
  EXPECT_EQ(engine.RunFile(dir.file("bom.s").c_str(), ""), 1);
  EXPECT_EQ(global(engine, "bom:first"), "1");
  EXPECT_EQ(global(engine, "lib:second"), "2");
}

}  // namespace
}  // namespace os
