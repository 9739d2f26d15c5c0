// Function bodies read once into their statements run as walking their text does: the same
// values, the same debug texts (dumps of every open block and of the temporaries taken from
// inside the calls included), the same failures and stops. Each script runs with the caches
// on (bodies read) and off (every text walked) and the two runs are compared.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "engine/cscript.h"
#include "modules/builtin_modules.h"
#include "support/test_support.h"

namespace os {
namespace {

const char* const kScripts[] = {
    // Recursion through an `if` and a `return` at the body's level.
    "func fib(n)\n  if(n < 2)\n  then\n    return n\n  end\n  return fib(n - 1) + fib(n - 2)\nend\n"
    "r = fib(12)\n",
    // Every branch of an if/elseif/else chain, conditions that call, elseif without its
    // parentheses, a `then` with its statement on the same line, blank branches.
    "func pick(x)\n  if(x == 1)\n  then\n    return \"one\"\n  elseif(x == 2)\n  then\n"
    "    return \"two\"\n  elseif x == 3\n  then\n    return \"never\"\n  elseif(twice(x) == 8)\n"
    "  then return \"four\"\n  else\n    return \"other\"\n  end\nend\n"
    "func twice(x)\n  return x * 2\nend\n"
    "r = pick(1) + pick(2) + pick(3) + pick(4) + pick(5)\n"
    "func blank(x)\n  if(x)\n  then\n  else\n  end\n  return x\nend\ns = blank(1) + blank(0)\n",
    // Nested blocks, statements after an `end` on its line, a body falling off its end, a
    // bare `return`, several values.
    "n = 0\nfunc count(a, b)\n  if(a > 0)\n  then\n    if(b > 0)\n    then\n      n = n + 10\n"
    "    else\n      n = n + 1\n    end; n = n + 100\n  end\nend\n"
    "func early(a)\n  if(a)\n  then\n    return\n  end\n  n = n + 1000\nend\n"
    "func two(a)\n  return a, a + 1\nend\nfunc three()\n  return 1, \"b\", 3\nend\n"
    "count(1, 1)\ncount(1, 0)\ncount(0, 1)\nearly(1)\nearly(0)\nr, s = two(5)\nt = two(7)\n"
    "u, v, w = three()\n",
    // The open blocks and the temporaries as a callee sees them: dynamic scope reaches the
    // caller's locals and its condition; the dump lists every block.
    "func inner()\n  js.debug.var\n  return seen + _script_@if@condition_\nend\n"
    "func outer(seen)\n  local mine = 3\n  if(seen > 1)\n  then\n    return inner() + mine\n"
    "  end\n  return 0\nend\nr = outer(5)\njs.debug.var\n",
    // Blocks closed by their `end`: a later block and a later local are seen where they are.
    "func probe()\n  js.debug.var\n  return 0\nend\nfunc seq(a)\n  if(a)\n  then\n    a = a + 1\n"
    "  end\n  if(a > 1)\n  then\n    probe()\n  end\n  local late = 1\n  probe()\n  return a\nend\n"
    "r = seq(1)\n",
    // A failing statement in a branch stops the branch, not the body; a host call in a body.
    "func f(x)\n  if(x)\n  then\n    nosuch(1)\n    r = 1\n  end\n  js.debug.p(\"after\")\n"
    "  return x + 1\nend\nr = 0\nt = f(1)\n",
    // Bodies that run as text (a loop) call bodies read once and the other way round.
    "func sum(k)\n  local s = 0\n  for(i = 0, i < k)\n    s = s + sq(i)\n  end\n  return s\nend\n"
    "func sq(i)\n  if(i < 0)\n  then\n    return 0\n  end\n  return i * i\nend\n"
    "func both(k)\n  return sum(k) + sq(k)\nend\nr = both(4)\n",
    // An abort inside a read body stops everything.
    "func stop(x)\n  if(x > 2)\n  then\n    js.debug.abort()\n  end\n  r = x\n  return stop(x + "
    "1)\nend\n"
    "r = 0\nstop(0)\nafter = 1\n",
    // Conditions computed before their block opens: negative, zero and positive numbers,
    // number texts, a global, nil, with and without other branches; the bound condition as
    // the branch sees it.
    "g = 2\nfunc cond(n, s)\n  local z\n  if(n - 3)\n  then\n    js.debug.var\n  end\n"
    "  if(n * 0)\n  then\n    n = 100\n  end\n  if(s - 1)\n  then\n    n = n + 1\n  end\n"
    "  if(g - n)\n  then\n    n = n + 10\n  end\n  if(z)\n  then\n    n = 0\n  end\n"
    "  if(n < 0)\n  then\n    return -1\n  else\n    js.debug.var\n  end\n  return n\nend\n"
    "a = cond(1, \"5\")\nb = cond(5, \"1\")\nc = cond(-4, \"0\")\n",
    // A true condition whose branch only returns: locals of the call, several values, the
    // condition itself (also while a caller's `if` holds one), a global.
    "g = 5\nfunc lone(a, b)\n  if(a > 0)\n  then\n    return a, b\n  end\n  if(a == 0)\n  then\n"
    "    return _script_@if@condition_\n  end\n  if(b)\n  then\n    return g\n  end\n"
    "  return -1\nend\nfunc outer()\n  if(7)\n  then\n    return lone(0, 1)\n  end\nend\n"
    "r, s = lone(1, 2)\nt = lone(0, 1)\nu = lone(-1, 1)\nv = lone(-1, 0)\nw = outer()\n",
    // One call site calling a function that is defined again between its calls, from a body
    // read once and from the top level.
    "func f()\n  return 1\nend\nfunc swap()\n  func f()\n    return 2\n  end\nend\n"
    "func each()\n  if(f() == 1)\n  then\n    swap()\n  end\n  return f() * 10 + f()\nend\n"
    "r = each()\nfunc f()\n  return 3\nend\ns = each()\n",
    // Deep recursion runs; endless recursion stops the run as a whole.
    "func down(n)\n  if(n == 0)\n  then\n    return 0\n  end\n  return down(n - 1) + 1\nend\n"
    "r = down(10000)\n",
    "func forever(n)\n  if(n < 0)\n  then\n    return 0\n  end\n  return forever(n + 1)\nend\n"
    "r = forever(0)\nafter = 1\n",
    // A function with no closing `end` in the middle of its text, and an `if` without its end.
    "func open(x)\n  if(x)\n  then\n    return 1\nend\nr = open(1)\n",
    // Locals of every kind in integer arithmetic: plain numbers, number texts, negative
    // numbers, decimals, other texts, nil, a global of the same name as a local elsewhere.
    "func mix(a, b)\n  return a * 2 + b - 1\nend\nfunc nilarg(a)\n  local z\n  return z + a\nend\n"
    "b = 100\nfunc outer_b(a)\n  return a + b\nend\n"
    "r = mix(3, 4)\ns = mix(\"5\", 1)\nt = mix(-2, 1)\nu = mix(1.5, 1)\nv = mix(\"x\", 1)\n"
    "w = nilarg(2)\nx = outer_b(1)\n",
    // Methods of script classes take the same path.
    "class Acc()\nfunc __init__(self)\nself.n = 0\nend\nfunc add(self, x)\n  if(x > 0)\n  then\n"
    "    self.n = self.n + x\n  end\n  return self.n\nend\nendclass\na = Acc()\na.add(2)\n"
    "a.add(-1)\nr = a.add(3)\n",
    // A `return` whose open quote runs to its branch's end is the branch's last statement,
    // with no separator after it: it returns once, and the call's caller goes on.
    "func f(v)\n  if(v == 1)\n  then\n    return  one\"\n  end\nend\na = f(1)\nb = 2\n",
    // A text appended to while a class is being defined goes to the class, not the global.
    "r = \"x\"\nclass K()\n  r = r + \"c\"\nendclass\nk = K()\n",
};

std::string run(const char* script, bool read_bodies) {
  setlet_test::DebugCapture debug;
  CScript engine(read_bodies);
  const std::span<const module_entry> modules = builtin_modules();
  engine.AddModules(modules.data(), modules.size());
  const int result = engine.RunString(script);
  engine.DumpScopes();
  std::string out = "result " + std::to_string(result) + "\n";
  for (const std::string& text : debug.texts()) out += text;
  return out;
}

TEST(CompiledBodies, RunAsWalkingTheTextDoes) {
  for (const char* script : kScripts) EXPECT_EQ(run(script, false), run(script, true)) << script;
}

TEST(CompiledBodies, RecursionGivesItsValue) {
  const std::string out = run(kScripts[0], true);
  EXPECT_NE(out.find("r:144"), std::string::npos) << out;
}

// The script of the table that holds `piece`.
const char* script_holding(const char* piece) {
  for (const char* s : kScripts)
    if (std::string(s).find(piece) != std::string::npos) return s;
  return nullptr;
}

TEST(CompiledBodies, BranchesThatOnlyReturnGiveTheirValues) {
  const char* script = script_holding("func lone(");
  ASSERT_TRUE(script);
  const std::string out = run(script, true);
  for (const char* line : {"r:1", "s:2", "t:1", "u:5", "v:-1", "w:1"})
    EXPECT_NE(out.find(std::string("]") + line + "\n"), std::string::npos) << line << "\n" << out;
}

TEST(CompiledBodies, CallSitesFollowFunctionsDefinedAgain) {
  const char* script = script_holding("func swap()");
  ASSERT_TRUE(script);
  const std::string out = run(script, true);
  EXPECT_NE(out.find("r:22"), std::string::npos) << out;
  EXPECT_NE(out.find("s:33"), std::string::npos) << out;
}

// One text, remembered once, calls the function of the module it runs in.
TEST(CompiledBodies, CallSitesResolveInTheirOwnModule) {
  setlet_test::ScratchDir dir;
  // A loop keeps the bodies walked as text, so both modules run the one remembered text.
  const char* const body = "func g()\n  for(i = 0, i < 1)\n  end\n  return h() + 0\nend\n";
  dir.write("a.s", std::string("func h()\n  return 1\nend\n") + body);
  dir.write("b.s", std::string("func h()\n  return 2\nend\n") + body);
  dir.write("main.s", "import(\"a.s\")\nimport(\"b.s\")\nr = a:g() * 10 + b:g()\n");
  CScript engine;
  ASSERT_EQ(engine.RunFile(dir.file("main.s").c_str(), ""), 1);
  value_ref r;
  ASSERT_TRUE(engine.modules().GetGlobal("main:r", r));
  EXPECT_EQ(to_text(r), "12");
}

// Bodies past the reading's bounds run as text: blocks nested far deeper than any script
// needs (read, they would exhaust the stack; walked, they run or stop at the walk's bounds,
// as they always did), many dividers in one block, many statements.
TEST(CompiledBodies, BodiesPastTheBoundsRunAsText) {
  std::string deep = "func deep(x)\n";
  for (int i = 0; i < 30000; ++i) deep += "if(x)\nthen\n";
  deep += "return 1\n";
  for (int i = 0; i < 30000; ++i) deep += "end\n";
  deep += "return 0\nend\nr = deep(1)\n";
  const std::string walked = run(deep.c_str(), true);
  EXPECT_TRUE(walked.find("r:1") != std::string::npos ||
              walked.find("nested too deep") != std::string::npos);
  std::string dividers = "func pick(x)\n  if(x == 0)\n  then\n    return 0\n";
  for (int i = 1; i < 100; ++i)
    dividers +=
        "  elseif(x == " + std::to_string(i) + ")\n  then\n    return " + std::to_string(i) + "\n";
  dividers += "  end\nend\nr = pick(99)\n";
  std::string long_body = "func count()\n  local n = 0\n";
  for (int i = 0; i < 5000; ++i) long_body += "  n = n + 1\n";
  long_body += "  return n\nend\nr = count()\n";
  for (const std::string& script : {dividers, long_body})
    EXPECT_EQ(run(script.c_str(), false), run(script.c_str(), true));
  EXPECT_NE(run(dividers.c_str(), true).find("r:99"), std::string::npos);
  EXPECT_NE(run(long_body.c_str(), true).find("r:5000"), std::string::npos);
}

}  // namespace
}  // namespace os
