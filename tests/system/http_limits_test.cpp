// What the blocking GET refuses: peers too slow to finish, replies cut short or
// contradicting themselves, and descriptions too large; and that the start-up fetch and the
// statistics report act on these refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "platform/internet.h"
#include "support/http_server.h"
#include "system/http_download.h"
#include "system/httplog.h"
#include "values/varstream.h"

namespace {

using namespace std::chrono_literals;
using platform::http_limits;
using platform::http_stop;
using setlet_test::http_reply_plan;
using setlet_test::http_test_server;
using steady = std::chrono::steady_clock;

// Limits small enough for a test to see each rule act within a few seconds.
constexpr http_limits kQuick{1000, 1000, 256, 3000, 4u << 20};

// Gives the elapsed wall-clock seconds as a double, so sub-second timings compare against the
// bounds below.
double seconds_since(steady::time_point start) {
  return std::chrono::duration<double>(steady::now() - start).count();
}

// has_buffer is kept apart from body so that a refusal can be told from a whole but empty body.
struct fetched {
  bool ok = false;
  bool has_buffer = false;
  std::string body;
  double seconds = 0;
};

fetched fetch(const std::string& url, const http_limits& limits) {
  // The limits go to the downloader's constructor, so each fetch runs under the ones the test
  // passes.
  os::CHttpDownImpl<os::CDownCallBackImpl> download(limits);
  // Widens char by char, which suits only the ASCII URLs these tests build.
  const std::u16string wide(url.begin(), url.end());
  char* buffer = nullptr;
  uint32_t length = 0;
  fetched f;
  const auto start = steady::now();
  f.ok = download.DownloadToMemory(&wide, &buffer, &length, nullptr, 0);
  f.seconds = seconds_since(start);
  f.has_buffer = buffer != nullptr;
  if (buffer) f.body.assign(buffer, length);
  delete[] buffer;
  return f;
}

// Sets or replaces a process environment variable with the platform's own call; the fixture below
// uses it to point the start-up fetch at the test server.
void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// ---- the rules, on a clock the test moves ----

TEST(TransferWatch, SilenceLowSpeedAndDeadline) {
  // Each step is one of: begin marks the start of the reply, bytes adds received bytes, and check
  // asks for a verdict. Every step is timed in milliseconds after t0.
  enum kind { begin, bytes, check };
  struct step {
    int at_ms;
    kind what;
    size_t count;    // bytes received (for `bytes`)
    http_stop want;  // the verdict (for `check`)
  };
  // As these cases show, the first four limits act as silence, low-speed window, minimum bytes per
  // window, and deadline. In the silence case the check at 999 comes before any byte, so silence
  // counts from t0. The byte at 900 then restarts it, so 1899 is 999 ms quiet and 1900 is the full
  // 1000. In the first windowed case the reply began at 200, and the window from 200 to 1200 saw
  // 99 bytes, one short of 100, so 1200 gives low_speed.
  struct Case {
    const char* name;
    http_limits limits;
    std::vector<step> steps;
  } cases[] = {
      {"silence counts from the start, then from the last byte",
       {1000, 0, 0, 0, 0},
       {{999, check, 0, http_stop::none},
        {900, bytes, 1, http_stop::none},
        {1899, check, 0, http_stop::none},
        {1900, check, 0, http_stop::silence}}},
      {"no low-speed judgement before the reply begins",
       {0, 1000, 100, 0, 0},
       {{5000, check, 0, http_stop::none}}},
      {"a window short of the minimum ends the transfer",
       {0, 1000, 100, 0, 0},
       {{200, begin, 0, http_stop::none},
        {700, bytes, 99, http_stop::none},
        {1199, check, 0, http_stop::none},
        {1200, check, 0, http_stop::low_speed}}},
      {"each window is judged on its own bytes",
       {0, 1000, 100, 0, 0},
       {{0, begin, 0, http_stop::none},
        {500, bytes, 100, http_stop::none},
        {1000, check, 0, http_stop::none},
        {1500, bytes, 60, http_stop::none},
        {1999, check, 0, http_stop::none},
        {2000, check, 0, http_stop::low_speed}}},
      {"a steady stream still meets the deadline",
       {1000, 1000, 100, 3000, 0},
       {{0, begin, 0, http_stop::none},
        {900, bytes, 500, http_stop::none},
        {1000, check, 0, http_stop::none},
        {1900, bytes, 500, http_stop::none},
        {2000, check, 0, http_stop::none},
        {2900, bytes, 500, http_stop::none},
        {2999, check, 0, http_stop::none},
        {3000, check, 0, http_stop::deadline}}},
  };
  // A default time point serves as t0, and every time handed to the watch is derived from it, so
  // the verdicts never depend on the real clock.
  const steady::time_point t0{};
  for (const Case& c : cases) {
    // In the second windowed case, 0 to 1000 holds 100 bytes, which is enough. 1000 to 2000 holds
    // only the 60 sent at 1500, so 2000 ends it. The deadline case sends 500 bytes a second,
    // meeting silence and speed, and still stops at 3000 counted from t0.
    platform::transfer_watch watch(c.limits, t0);
    for (const step& s : c.steps) {
      const auto now = t0 + std::chrono::milliseconds(s.at_ms);
      if (s.what == begin) watch.reply_began(now);
      if (s.what == bytes) watch.received(s.count, now);
      if (s.what == check) {
        EXPECT_EQ(watch.check(now), s.want) << c.name << " at " << s.at_ms;
      }
    }
  }
}

// add_content_length accepts one decimal number with spaces around it, or the same number repeated
// in a list or across headers. Differing numbers, an empty item, a sign or hex are refused. A
// number too big for 64 bits is taken as UINT64_MAX.
TEST(ContentLength, OneNumberOrEqualNumbers) {
  struct Case {
    std::vector<const char*> values;  // one per header
    bool ok;
    uint64_t length;
  } cases[] = {
      {{"0"}, true, 0},
      {{" 25000 "}, true, 25000},
      {{"5", "5"}, true, 5},
      {{"5, 5"}, true, 5},
      {{"5", "3"}, false, 0},
      {{"5, 3"}, false, 0},
      {{"5,"}, false, 0},
      {{""}, false, 0},
      {{"-1"}, false, 0},
      {{"0x10"}, false, 0},
      {{"99999999999999999999999"}, true, UINT64_MAX},
  };
  for (const Case& c : cases) {
    platform::http_get_reply reply;
    bool ok = true;
    // Each header is added in turn to the same reply; once one is refused, the && keeps the later
    // ones from being added.
    for (const char* value : c.values) ok = ok && platform::add_content_length(value, reply);
    EXPECT_EQ(ok, c.ok) << c.values[0];
    if (ok) {
      EXPECT_EQ(reply.length, c.length) << c.values[0];
    }
  }
}

// ---- slow peers ----

TEST(HttpLimits, SlowPeersAreCutOff) {
  // peer_seconds is how long the peer needs, and a cut case must stop at least 2 s sooner, so the
  // stop comes from the client's rule, not from the reply ending. For example, a byte every 200 ms
  // gives about 5 bytes per 1000 ms window against a minimum of 256.
  struct Case {
    const char* name;
    http_reply_plan plan;
    double peer_seconds;           // how long the peer takes to send its whole reply
    std::vector<http_stop> stops;  // acceptable reasons; empty: the reply arrives whole
  } cases[] = {
      {"a byte every 200 ms",
       setlet_test::trickled_reply(std::string(40, 'b'), 200),
       8,
       {http_stop::low_speed}},
      // Where the headers are read inside one system call only the deadline reaches them.
      {"a header line every 300 ms",
       setlet_test::slow_header_reply(30, 300, "ok"),
       9,
       {http_stop::low_speed, http_stop::deadline}},
      {"a steady stream without end",
       setlet_test::endless_reply(std::string(512, 's'), 100, 100),
       10,
       {http_stop::deadline}},
      {"a peer that keeps pace",
       setlet_test::endless_reply(std::string(1000, 'p'), 4, 300),
       1.2,
       {}},
  };
  for (const Case& c : cases) {
    http_test_server server([&](const auto&) { return c.plan; });
    platform::http_get_request request;
    ASSERT_TRUE(platform::crack_url(server.origin() + "/slow", request.url));
    request.limits = kQuick;
    const auto start = steady::now();
    const platform::http_get_reply reply = platform::http_get(request);
    const double seconds = seconds_since(start);
    // A case with no acceptable stops expects the whole reply, and its timing is not checked.
    if (c.stops.empty()) {
      EXPECT_TRUE(reply.complete) << c.name;
      EXPECT_EQ(reply.stopped, http_stop::none) << c.name;
      continue;
    }
    EXPECT_FALSE(reply.complete) << c.name;
    EXPECT_NE(std::find(c.stops.begin(), c.stops.end(), reply.stopped), c.stops.end())
        << c.name << ": stopped " << platform::stop_text(reply.stopped);
    EXPECT_LT(seconds, c.peer_seconds - 2) << c.name << ": the peer set the pace";
  }
}

// The downloader keeps the limits too: 30 bytes at 200 ms take 6 s, and the download must give up
// within 4.
TEST(HttpLimits, DownloadOfASlowPeerFails) {
  http_test_server server(
      [](const auto&) { return setlet_test::trickled_reply(std::string(30, 'b'), 200); });
  const fetched f = fetch(server.origin() + "/slow", kQuick);
  EXPECT_FALSE(f.ok);
  EXPECT_LT(f.seconds, 4);  // the peer needs 6 s
}

TEST(HttpLimits, SlowStatisticsServerDoesNotHoldTheScript) {
  http_test_server server(
      [](const auto&) { return setlet_test::slow_header_reply(30, 300, "thanks"); });
  // The statistics module takes the limits at construction, so its get call is bound by kQuick.
  os::CHttpLog log(kQuick);
  const std::string url = server.origin() + "/safe/instcomp.htm?soft=1&status=2";
  const char* args[] = {url.c_str()};
  os::value_ref result = os::new_value();
  const auto start = steady::now();
  // get returns 0 and must come back well before the slow server would finish, having still sent
  // its request once.
  EXPECT_EQ(log.InvokeText(log.GetMethodId("get"), args, 1, result), 0);
  EXPECT_LT(seconds_since(start), 7);  // the server needs 9 s
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- replies cut short or contradicting themselves ----

TEST(HttpDownload, OnlyAWholeUncontradictedBodyCounts) {
  const std::string hello = "hello, world";
  struct Case {
    const char* name;
    http_reply_plan plan;
    // Only a 200 that is not chunked counts, with one consistent length or a clean close. A stall
    // past the one-second silence limit and a connection broken off both fail. A repeated but
    // equal length is accepted.
    bool ok;
  } cases[] = {
      // A chunked body answers no HTTP/1.0 request, and where the system takes the chunks
      // apart a cut one would look whole: refused even when it is whole.
      {"chunked, whole",
       setlet_test::chunked_reply(setlet_test::chunked_body({"hello", ", world"}, true)), false},
      {"chunked, cut inside a chunk",
       setlet_test::chunked_reply(
           setlet_test::chunked_body({"hello", ", world"}, false).substr(0, 12)),
       false},
      {"chunked, cut before the last chunk",
       setlet_test::chunked_reply(setlet_test::chunked_body({"hello", ", world"}, false)), false},
      {"no length, closed cleanly", setlet_test::unsized_reply(hello, 0), true},
      {"no length, then a stall", setlet_test::unsized_reply(hello, 6000), false},
      {"no length, then broken off", setlet_test::unsized_reply(hello, 100, true), false},
      {"two different lengths",
       {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\nContent-Length: 5\r\n\r\n" + hello, 0},
       false},
      {"two different lengths, the shorter first",
       {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 12\r\n\r\n" + hello, 0},
       false},
      {"a list of different lengths",
       {"HTTP/1.0 200 OK\r\nContent-Length: 12, 5\r\n\r\n" + hello, 0},
       false},
      {"a length that is no number",
       {"HTTP/1.0 200 OK\r\nContent-Length: twelve\r\n\r\n" + hello, 0},
       false},
      {"the same length twice",
       {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\nContent-Length: 12\r\n\r\n" + hello, 0},
       true},
  };
  for (const Case& c : cases) {
    http_test_server server([&](const auto&) { return c.plan; });
    const fetched f = fetch(server.origin() + "/d", kQuick);
    EXPECT_EQ(f.ok, c.ok) << c.name;
    // A whole body must be exactly the twelve bytes sent.
    if (c.ok) {
      EXPECT_EQ(f.body, hello) << c.name;
    }
  }
}

// ---- the start-up description ----

TEST(HttpDownload, DescriptionSizeIsBounded) {
  // Bounded by the description limits' max_body: exactly that many bytes pass and one more fails.
  // An announced length of 20000000 is refused even though only two bytes follow, and so is the
  // same amount sent without a length.
  const size_t limit = os::kDescriptionLimits.max_body;
  struct Case {
    const char* name;
    http_reply_plan plan;
    bool ok;
  } cases[] = {
      {"at the limit", http_test_server::reply(200, std::string(limit, 'a')), true},
      {"one byte more", http_test_server::reply(200, std::string(limit + 1, 'a')), false},
      {"20 MB announced", {"HTTP/1.0 200 OK\r\nContent-Length: 20000000\r\n\r\n{}", 0}, false},
      {"20 MB without a length", setlet_test::unsized_reply(std::string(20000000, 'a'), 0), false},
  };
  for (const Case& c : cases) {
    http_test_server server([&](const auto&) { return c.plan; });
    const fetched f = fetch(server.origin() + "/big", os::kDescriptionLimits);
    EXPECT_EQ(f.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(f.body.size(), limit) << c.name;
    } else {
      // A refused description leaves no buffer at all, not a partial one.
      EXPECT_FALSE(f.has_buffer) << c.name;
    }
  }
}

// The driver's fetch: a description that is not whole ends the program before the script.
class StartupFetch : public ::testing::Test {
 protected:
  // server_ is built with the fixture before SetUp runs, so its origin is known here; TearDown
  // sets the variable to an empty string.
  void SetUp() override { set_environment("SETLET_INFO_URL", server_.origin()); }
  void TearDown() override { set_environment("SETLET_INFO_URL", ""); }

  // Whether the script would run, and with the description in __cx__.
  bool fetch_description(std::string* cx) {
    os::CScript engine;
    // set_startup_globals reports whether the script would run. The description counts as handed
    // over only if __cx__ also holds a stream.
    const bool run = setlet::set_startup_globals(engine, std::nullopt, u"C:\\dl\\77_setup.exe");
    os::value_ref value;
    if (!run || !engine.modules().GetGlobal("$G:__cx__", value) || !value->stream_ptr())
      return false;
    // __cx__ carries the description's bytes as a stream, and byte_text gives them back for
    // comparison.
    if (cx) *cx = value->stream_ptr()->byte_text();
    return true;
  }

  // plan_ is declared before server_, so it exists before the server's handler can run. The
  // handler reads it at each request, so a test changes the reply by assigning plan_.
  http_reply_plan plan_;
  http_test_server server_{[this](const auto&) { return plan_; }};
};

TEST_F(StartupFetch, OnlyAWholeDescriptionIsHandedToTheScript) {
  const std::string description = "{\"data\":{\"77\":{}}}";
  // An unsized reply closed cleanly is whole, so its bytes reach __cx__ unchanged.
  plan_ = setlet_test::unsized_reply(description, 0);
  std::string cx;
  EXPECT_TRUE(fetch_description(&cx));
  EXPECT_EQ(cx, description);

  // Chunked replies, whole or not, two different lengths, a length of 20000000 over the limit, and
  // a connection broken off each make fetch_description return false.
  const http_reply_plan refused[] = {
      setlet_test::chunked_reply(setlet_test::chunked_body({description, "{}"}, false)),
      setlet_test::chunked_reply(setlet_test::chunked_body({description}, true)),
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 19\r\n\r\n" + description, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 20000000\r\n\r\n" + description, 0},
      setlet_test::unsized_reply(description, 100, true),
  };
  for (const http_reply_plan& plan : refused) {
    plan_ = plan;
    // The failure message shows the first 80 bytes of the plan to tell the cases apart.
    EXPECT_FALSE(fetch_description(nullptr)) << plan.bytes.substr(0, 80);
  }
}

}  // namespace
