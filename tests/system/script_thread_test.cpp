// Script threads: a thread's script keeps the table it shares with its starter ($thread_env)
// when the starting engine ends first.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "support/test_support.h"
#include "values/varobject.h"

namespace os {
namespace {

TEST(ScriptThread, KeepsTheSharedTableWhenItsStarterEnds) {
  setlet_test::ScratchDir dir;
  const std::string tag = std::to_string(platform::current_process_id());
  const std::string go_name = "setlet-thread-test-go-" + tag;
  const std::string done_name = "setlet-thread-test-done-" + tag;
  const platform::sync_object go = platform::create_event(true, false, go_name.c_str());
  const platform::sync_object done = platform::create_event(true, false, done_name.c_str());
  ASSERT_NE(go.handle, 0u);
  ASSERT_NE(done.handle, 0u);
  const std::string script = (dir.path() / "worker.script").string();
  std::ofstream(script) << "go = event()\ngo.open(\"" << go_name << "\")\ngo.wait(10000)\n"
                        << "$G:$thread_env.seen = $G:$thread_env.n + 1\n"
                        << "done = event()\ndone.open(\"" << done_name << "\")\ndone.signal()\n";
  value_ref shared;
  // The starting engine lives and ends on a thread of its own, before the script goes on.
  std::thread([&] {
    CScript engine;
    setlet::install_modules(engine);
    engine.SetGlobal("path", raw_text_value(script.c_str()));
    ASSERT_EQ(engine.RunString("shared = {n = 5}\nshared.self = shared\n"
                               "t = thread($G:__callback__, $G:__engine__, \"shared\")\n"
                               "t.start(path)\n"),
              1);
    ASSERT_TRUE(engine.GetVar("shared", shared));
  }).join();
  ASSERT_TRUE(shared && shared->is_object());
  ASSERT_TRUE(platform::set_event(go.handle));
  ASSERT_EQ(platform::wait_for_object(done.handle, 20000), platform::kWaitObject0);
  EXPECT_EQ(to_text(shared->object_ptr()->LookupNamed("seen")), "6");
  shared->object_ptr()->RemoveNamed("self");
}

}  // namespace
}  // namespace os
