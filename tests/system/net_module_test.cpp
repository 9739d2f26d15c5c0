// js.net's background methods through an engine: the script's callbacks run when the thread
// pumps its messages, may start new transfers, and are never called once the engine is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "platform/message_window.h"
#include "support/http_server.h"
#include "values/variant.h"

namespace {

using setlet_test::http_request_seen;
using setlet_test::http_test_server;

// Reads a script variable as text, returning "<unset>" when the engine's lookup reports no such
// name; a variable that holds the text "<unset>" would look unset to pump_until_set as well.
std::string var(os::CScript& engine, const char* name) {
  int found = 0;
  os::value_ref& v = engine.FindVar(name, &found);
  return found ? os::to_text(v) : "<unset>";
}

// Pumps until the script variable `name` is set or 20 s passed.
void pump_until_set(os::CScript& engine, const char* name) {
  // The deadline uses the steady clock, so a change to the wall clock cannot lengthen or shorten
  // the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (var(engine, name) == "<unset>" && std::chrono::steady_clock::now() < until) {
    // Callbacks run only while the thread pumps its messages. The short sleep keeps the loop from
    // spinning while a transfer is still under way.
    platform::pump_messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// "/missing" answers 404 "gone". Every other target echoes itself and the request body, so
// "/second" posted with "!" comes back as "page /second!".
http_test_server::handler pages() {
  return [](const http_request_seen& seen) {
    if (seen.target() == "/missing") return http_test_server::reply(404, "gone");
    return http_test_server::reply(200, "page " + seen.target() + seen.body);
  };
}

TEST(NetModule, CallbacksRunWhenTheThreadPumpsAndMayStartMoreTransfers) {
  http_test_server server(pages());
  os::CScript engine;
  setlet::install_modules(engine);
  const std::string o = server.origin();
  const std::string script =
      "func first(ok, s, status, id, url)\n"
      "  first_body = s.asString()\n"
      "  first_id = id\n"
      "  js.net.asyn_query({url = \"" +
      o +
      "/second\", postdata = \"!\", callback = \"second\"})\n"
      "end\n"
      "func second(ok, s, status, id, url)\n"
      "  second_body = s.asString()\n"
      "  second_status = status\n"
      "end\n"
      "func missing(ok, s, status, id, url)\n"
      "  missing_ok = ok\n"
      "  missing_status = status\n"
      "  missing_url = url\n"
      "end\n"
      "task = js.net.asyn_get_to_buffer(\"" +
      o +
      "/first\", \"first\")\n"
      "js.net.asyn_get_to_buffer(\"" +
      o + "/missing\", \"missing\")\n";
  ASSERT_EQ(engine.RunString(script.c_str()), 1);
  // No pump has happened yet, so no callback can have run, although the transfers were started by
  // RunString.
  EXPECT_EQ(var(engine, "first_body"), "<unset>");  // nothing before the pump
  // second_body is set only by the transfer that first's callback starts, so once it is set, first
  // has run as well. missing is waited on separately because it runs on its own.
  pump_until_set(engine, "second_body");
  pump_until_set(engine, "missing_ok");
  EXPECT_EQ(var(engine, "first_body"), "page /first");
  // The value asyn_get_to_buffer returns is the id that the callback later receives.
  EXPECT_EQ(var(engine, "first_id"), var(engine, "task"));
  EXPECT_EQ(var(engine, "second_body"), "page /second!");
  EXPECT_EQ(var(engine, "second_status"), "200");
  // ok is "1" even with a 404, so the status does not decide success here.
  EXPECT_EQ(var(engine, "missing_ok"), "1");
  EXPECT_EQ(var(engine, "missing_status"), "404");
  EXPECT_EQ(var(engine, "missing_url"), o + "/missing");
}

// The reply comes in slowly, so the engine's scope ends while the transfer is still running.
TEST(NetModule, ATaskThatEndsAfterItsEngineIsGoneCallsNothing) {
  http_test_server server(
      [](const http_request_seen&) { return setlet_test::trickled_reply("late", 100); });
  {
    os::CScript engine;
    setlet::install_modules(engine);
    const std::string script =
        "func late(ok)\n  js.debug.abort()\nend\n"
        "js.net.asyn_get_to_buffer(\"" +
        server.origin() + "/\", \"late\")\n";
    ASSERT_EQ(engine.RunString(script.c_str()), 1);
  }
  // late's only statement is js.debug.abort(). Pumping for 2 s after the engine is gone gives that
  // report time to arrive and be dropped.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    platform::pump_messages();  // the report arrives and finds no engine to call
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The one request shows the transfer had really started before the engine went.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
