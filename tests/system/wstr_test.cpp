// The cwstr class across ANSI code pages: text enters and leaves through the code page a
// method names, "acp" being the process's ANSI code page.
#include "system/wstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"

namespace os {
namespace {

// Looks the method up by name and invokes it with the given arguments into a fresh result holder,
// which is returned as it is.
value_ref call(const value_ref& object, const char* method, std::vector<value_ref> args = {}) {
  varobject* o = object->object_ptr();
  value_ref result = new_value();
  o->InvokeEx(o->GetMethodId(method), args.data(), static_cast<int>(args.size()), result, nullptr,
              0);
  return result;
}

// Builds a cwstr from text and a code-page name. A failed construction is recorded by EXPECT_TRUE,
// but made is still returned.
value_ref make(const std::string& text, const char* code_page) {
  value_ref args[2] = {raw_text_value(text.c_str()), raw_text_value(code_page)};
  value_ref made;
  EXPECT_TRUE(construct_wstr(args, 2, made));
  return made;
}

class WideStringCodePages : public testing::Test {
 protected:
  // Drops the code page set by the test, so later tests see the process's own.
  void TearDown() override { platform::forget_ansi_code_page(); }
};

TEST_F(WideStringCodePages, AnsiTextConvertsThroughTheProcessCodePage) {
  struct row {
    unsigned ansi;
    std::string ansi_text;
    std::string utf8_text;
    uint64_t units;
  } rows[] = {
      {936, "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87", 2},
      {1252, "caf\xe9", "caf\xc3\xa9", 4},
      {65001, "\xe4\xb8\xad", "\xe4\xb8\xad", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.ansi);
    platform::set_ansi_code_page(r.ansi);
    // All three names give the same size and text, so an unrecognised name converts through the
    // process code page here.
    for (const char* acp : {"acp", "thread_acp", "no such name"}) {
      value_ref w = make(r.ansi_text, acp);
      EXPECT_EQ(call(w, "size")->to_ui8(), r.units);
      EXPECT_EQ(call(w, "ascii", {raw_text_value("utf8")})->to_text(), r.utf8_text);
      // ascii() with no argument returns the original bytes unchanged.
      EXPECT_EQ(call(w, "ascii")->to_text(), r.ansi_text);
    }
    // Text entered as UTF-8 and written out through "acp" must give back the row's ANSI bytes, and
    // comparing it with those bytes yields 0.
    value_ref from_utf8 = make(r.utf8_text, "utf8");
    EXPECT_EQ(call(from_utf8, "ascii", {raw_text_value("acp")})->to_text(), r.ansi_text);
    EXPECT_EQ(call(from_utf8, "compare", {raw_text_value(r.ansi_text.c_str())})->to_i8(), 0);
  }
}

}  // namespace
}  // namespace os
