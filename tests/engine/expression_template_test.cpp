// Expressions read once into templates give what reading their text every time gives: the
// same value and kind, for every kind of value the names hold, and again when the values
// change between evaluations of the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cscript.h"
#include "support/test_support.h"

namespace os {
namespace {

const char* const kExpressions[] = {
    "x + 1",
    "x * 2 - y",
    "-x + y",
    "x - -y",
    "x*-y",
    "(x + y) * (x - y) / 2",
    "x % 3 + y << 2",
    "!x",
    "!(x == y) && x || y",
    "x >= y",
    "x != 0x10",
    "x + \"1\"",
    "\"1\" + x + \"a\"",
    "x + y + \"!\"",
    "\"a\" + x",
    "x 2",
    "x + 1.5",
    "x + 1.5e-3",
    "x / 0",
    "x + y + z",
    "nosuch + x",
    "x + nosuch",
    "x = y",
    "x ** y",
    "(x",
    "x)",
    "+",
    "x + \"\"",
    "\"\" + \"\"",
    "\"1\"\"2\"",
    "x + \"\\t\"",
    "007 + x",
    "9223372036854775807 + x",
    "99999999999999999999 + x",
    "z",
    // Calls: their results take the calls' places.
    "two() + x",
    "add(x, 1) * two() - add(x, y)",
    "id(x) + id(y)",
    "add(add(x, 1), two())",
    "-two() + x",
    "two() == 2 && x",
    "\"a\" + two()",
    "texty() + x",
    "id(z) + z",
    "id(\"a,b\") + 1",
    "tab()",
    "id(tab())",
    "none() + 1",
    "both() + 1",
    "x + nosuch(1)",
    "two()two()",
    "id(x)",
    "counted() + counted() * 10 + n",
    // Member paths: their holders take the paths' places.
    "p.a.b + x",
    "p.a.b * two() + p.s",
    "p.s + p.a.b",
    "p.nosuch + 1",
    "x.y + 1",
    "p.a.b",
    "id(p.a.b) + 1",
    "1.5 + p.a.b",
    "p.a.b.c + 1",
    "p . a + 1",
    "p.a.b + counted() + p.a.b",
};

// Values the names take, as script text: numbers of every kind and sign, number-shaped and
// other texts, empty values, tables.
const char* const kEnvironments[] = {
    "x = 5\ny = 3",          "x = -5\ny = 2",           "x = 0\ny = 0",          "x = 1.5\ny = 2",
    "x = \"12\"\ny = \"3\"", "x = \"-4\"\ny = \"1+2\"", "x = \"ab\"\ny = \"c\"", "x = \"\"\ny = 1",
    "x = {}\ny = 1",         "x = 3\ny = \"3 4\"",      "x = nil\ny = 2",
};

// Functions the expressions call: results of every kind, none, two, and one that counts
// its calls in a global (so the order and number of calls show).
const char kFunctions[] =
    "func two()\nreturn 2\nend\n"
    "func add(a, b)\nreturn a + b\nend\n"
    "func texty()\nreturn \"7\"\nend\n"
    "func tab()\nreturn {}\nend\n"
    "func none()\nend\n"
    "func both()\nreturn 1, 2\nend\n"
    "n = 0\n"
    "func counted()\nn = n + 1\np.a.b = p.a.b + 1\nreturn n\nend\n"
    "p = {}\np.a = {}\np.a.b = 3\np.s = \"t\"\n";

std::string describe(const value_ref& v) {
  if (!v) return "nil";
  std::string kind = v->is_i8()       ? "i8"
                     : v->is_ui8()    ? "ui8"
                     : v->is_double() ? "double"
                     : v->is_string() ? "string"
                     : v->is_object() ? "object"
                     : v->is_empty()  ? "empty"
                                      : "other";
  return kind + ":" + (v->is_object() ? std::string("table") : v->to_text());
}

// Runs each environment then the expression three times (the template is made on the first
// evaluation and used by the others), with z changing its kind between evaluations, then as
// a function's argument and as a returned value.
std::vector<std::string> results(bool templates, const std::string& expression) {
  std::vector<std::string> out;
  for (const char* environment : kEnvironments) {
    CScript engine(templates);
    const std::string script =
        std::string(kFunctions) + environment + "\nz = 7\nr1 = " + expression +
        "\nz = \"q\"\nr2 = " + expression + "\nz = 2.5\nr3 = " + expression +
        "\nfunc id(a)\nreturn a\nend\nfunc ret()\nreturn " + expression + "\nend\nr4 = id(" +
        expression + ")\nr5 = ret()\nif(" + expression + ")\nthen\nr6 = 1\nelse\nr6 = 0\nend\n";
    engine.RunString(script.c_str());
    for (const char* name : {"r1", "r2", "r3", "r4", "r5", "r6", "n"}) {
      value_ref v;
      engine.GetVar(name, v);
      out.push_back(std::string(environment) + " | " + name + " = " + describe(v));
    }
  }
  return out;
}

TEST(ExpressionTemplates, GiveWhatReadingTheTextGives) {
  setlet_test::DebugCapture quiet;
  for (const char* expression : kExpressions)
    EXPECT_EQ(results(false, expression), results(true, expression)) << expression;
}

// Statements that take planned paths (one call alone, a call in an assignment, a return)
// leave the same variables as the text passes do.
TEST(ExpressionTemplates, PlannedStatementsGiveWhatTheTextGives) {
  setlet_test::DebugCapture quiet;
  const char* const kScript =
      "n = 0\nlog = \"\"\np = {}\np.v = 1\n"
      "func note(a, b)\nn = n + 1\nlog = log + a + b\nreturn n, a\nend\n"
      "class Counter()\nfunc __init__(self)\nself.n = 0\nend\n"
      "func add(self, x)\nself.n = self.n + x\nreturn self.n\nend\nendclass\n"
      "c = Counter()\n"
      "note(1, \"x\")\n"
      "note(\"a.b\", 2)\n"
      "note(p.v, 3)\n"
      "c.add(2)\n"
      "c.add(p.v)\n"
      "c.nosuch(1)\n"
      "nosuch(1)\n"
      "Counter()\n"
      "k = c.add(5) + note(4, 4)\n"
      "m, q = note(5, 6)\n"
      "t = c.n\n"
      "u = Counter().add(3)\n";
  auto run = [&](bool templates) {
    CScript engine(templates);
    engine.RunString(kScript);
    std::vector<std::string> out;
    for (const char* name : {"n", "log", "k", "m", "q", "t", "u"}) {
      value_ref v;
      engine.GetVar(name, v);
      out.push_back(std::string(name) + " = " + describe(v));
    }
    return out;
  };
  EXPECT_EQ(run(false), run(true));
}

// Statements cut once and remembered run as statements cut every time do: block scans that
// cut inside a string, comments holding ';', escaped quotes, a body whose last statement has
// no separator, a loop run many times.
TEST(ExpressionTemplates, RememberedStatementCutsRunAsCuttingGives) {
  const char* const kScripts[] = {
      "s = \"\"\nfor(i = 0, i < 3)\n  s = s + \"x;end;y\"\nend\nr = s\n",
      "n = 0\nwhile(n < 4)\n  n = n + 1 ; // step; n = 100\n  // n = 100; n = 200\nend\nr = n\n",
      "func f(a)\n  if(a < 2)\n  then\n    return a\n  end\n  return f(a - 1) + f(a - 2)\nend\n"
      "r = f(10)",
      "q = \"a\\\";b\"; r = q + \";\"\nfunc g()\nreturn \"e\\\\\"; end\nt = g()",
      "r = 0\nfor(i = 0, i < 5)\n  if(i == 2)\n  then\n    continue\n  end\n  r = r + i\nend  ",
      "r = \"open\nfor(i = 0, i < 2)\nr = 1\nend",
  };
  for (const char* script : kScripts) {
    auto run = [&](bool remembered) {
      setlet_test::DebugCapture debug;
      CScript engine(remembered);
      const int result = engine.RunString(script);
      std::string out = "result " + std::to_string(result);
      for (const char* name : {"r", "s", "t", "n"}) {
        value_ref v;
        engine.GetVar(name, v);
        out += std::string(" | ") + name + " = " + describe(v);
      }
      for (const std::string& text : debug.texts()) out += " | " + text;
      return out;
    };
    EXPECT_EQ(run(false), run(true)) << script;
  }
}

// Texts read once (an expression, a function body's returned value) still take their
// literals as the escape flags in force when they run say: a is read with tab escapes on,
// b after they were turned off.
TEST(ExpressionTemplates, FollowTheEscapeFlags) {
  struct escape_case {
    const char* setup;
    const char* a;
    const char* b;
    const char* tabbed;
    const char* plain;
  };
  const escape_case cases[] = {
      {"", "a = \"x\\ty\" + 1\n", "b = \"x\\ty\" + 1\n", "x\ty1", "x\\ty1"},
      {"func tabbed(x)\n  if(x)\n  then\n    return \"a\\tb\" + x\n  end\nend\n", "a = tabbed(1)\n",
       "b = tabbed(1)\n", "a\tb1", "a\\tb1"},
  };
  for (const escape_case& c : cases) {
    setlet_test::DebugCapture quiet;
    CScript engine;
    engine.RunString((std::string(c.setup) + c.a).c_str());
    engine.SetTabEscape(0);
    engine.RunString(c.b);
    value_ref a, b;
    engine.GetVar("a", a);
    engine.GetVar("b", b);
    EXPECT_EQ(to_text(a), c.tabbed) << c.setup;
    EXPECT_EQ(to_text(b), c.plain) << c.setup;
  }
}

}  // namespace
}  // namespace os
