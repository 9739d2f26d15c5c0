// Getters and setters of global variables run script functions around reads and writes.
#include <gtest/gtest.h>

#include <string>

#include "engine/cscript.h"

namespace os {
namespace {

// Returns the global's text through FindVar, which reports through found whether the name exists;
// an absent name gives "<missing>" so it cannot be mistaken for a variable that holds some text.
std::string global_text(CScript& engine, const char* name) {
  int found = 0;
  value_ref v = engine.FindVar(name, &found);
  return found ? to_text(v) : "<missing>";
}

TEST(Accessors, GetterRunsOnReadAndMayChangeTheValueInPlace) {
  CScript engine;
  ASSERT_EQ(engine.RunString("reads = 0\nfunc get_x(v)\n reads = reads + 1\n v.seen = 1\nend\n"
                             "x = {}\n"),
            1);
  ASSERT_EQ(engine.SetAccessors(raw_text_value("x"), raw_text_value("get_x"), value_ref()), 1);
  // Both statements read x, so the getter runs at least once; it sets seen on the table it is
  // handed, and z reading 1 shows that table is the stored one, changed in place.
  ASSERT_EQ(engine.RunString("y = x\nz = x.seen\n"), 1);
  EXPECT_EQ(global_text(engine, "z"), "1");
  EXPECT_NE(global_text(engine, "reads"), "0");
}

TEST(Accessors, SetterSeesOldAndNewValueAndCannotStopTheStore) {
  CScript engine;
  ASSERT_EQ(engine.RunString(
                "log = \"log\"\nfunc set_x(old, new)\n log = log + \":\" + old + \">\" + new\n"
                " return 0\nend\n"),
            1);
  ASSERT_EQ(engine.SetAccessors(raw_text_value("x"), value_ref(), raw_text_value("set_x")), 1);
  ASSERT_EQ(engine.RunString("x = 1\nx = 2\n"), 1);
  EXPECT_EQ(global_text(engine, "x"), "2");
  // The first store sees no old value, which adds no text to the log, giving ":>1"; the second
  // gives ":1>2"; x still ends as 2 though the setter returned 0.
  EXPECT_EQ(global_text(engine, "log"), "log:>1:1>2");
}

TEST(Accessors, MissingFunctionsLeaveTheVariableWorking) {
  CScript engine;
  ASSERT_EQ(engine.SetAccessors(raw_text_value("x"), raw_text_value("nosuch_get"),
                                raw_text_value("nosuch_set")),
            1);
  ASSERT_EQ(engine.RunString("x = 5\ny = x + 1\n"), 1);
  EXPECT_EQ(global_text(engine, "y"), "6");
}

TEST(Accessors, NeedAVariableAndAFunction) {
  CScript engine;
  EXPECT_EQ(engine.SetAccessors(value_ref(), raw_text_value("f"), value_ref()), 0);
  EXPECT_EQ(engine.SetAccessors(raw_text_value("x"), value_ref(), value_ref()), 0);
}

}  // namespace
}  // namespace os
