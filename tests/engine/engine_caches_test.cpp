// The one switch of the engine's caches, and what a memo keeps of a function's body while
// functions are defined again under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/cscript.h"
#include "support/test_support.h"

namespace os {
namespace {

// Sets or (null) removes a variable of the process environment, as getenv reads it.
void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");  // an empty value removes it there
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

// Sets an environment variable for the life of the object, then puts back what was there.
class scoped_environment {
 public:
  scoped_environment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set_variable(name, value);
  }
  ~scoped_environment() { set_variable(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(EngineCaches, EnvironmentTurnsThemOffWhenAnEngineIsMade) {
  struct row {
    const char* setting;
    bool on;
  };
  for (const row& r :
       {row{nullptr, true}, row{"on", true}, row{"", true}, row{"off", false}, row{"OFF", true}}) {
    scoped_environment setting("SETLET_ENGINE_CACHES", r.setting);
    CScript engine;
    EXPECT_EQ(engine.caches().on(), r.on) << (r.setting ? r.setting : "(unset)");
  }
  // Read once: an engine made with the caches off keeps them off.
  scoped_environment off("SETLET_ENGINE_CACHES", "off");
  CScript engine;
  set_variable("SETLET_ENGINE_CACHES", "on");
  EXPECT_FALSE(engine.caches().on());
}

std::string run(const char* script, bool caches_on) {
  setlet_test::DebugCapture debug;
  CScript engine(caches_on);
  const int result = engine.RunString(script);
  engine.DumpScopes();
  std::string out = "result " + std::to_string(result) + "\n";
  for (std::string text : debug.texts()) {
    // The engine's own address differs from one engine to the next.
    if (size_t at = text.find("__engine__:"); at != std::string::npos)
      text.erase(at, text.find('\n', at) - at);
    out += text;
  }
  return out;
}

// A function's body is remembered with its record, which the memo keeps: a function defined
// again and again, past what the memo keeps, runs each body as its text says.
TEST(EngineCaches, FunctionsDefinedAgainRunTheirNewBodies) {
  constexpr int kDefinitions = 4200;  // more than a memo keeps
  std::string script = "r = 0\n";
  int64_t expected = 0;
  for (int k = 0; k < kDefinitions; ++k) {
    const std::string n = std::to_string(k);
    script += "func f(a)\n  if(a > 0)\n  then\n    return a + " + n + "\n  end\n  return " + n +
              "\nend\nr = r + f(1) + f(0)\n";
    expected += 1 + 2 * k;
  }
  const std::string cached = run(script.c_str(), true);
  EXPECT_EQ(run(script.c_str(), false), cached);
  EXPECT_NE(cached.find("\n[script]r:" + std::to_string(expected) + "\n"), std::string::npos)
      << cached.substr(0, 400);
}

}  // namespace
}  // namespace os
