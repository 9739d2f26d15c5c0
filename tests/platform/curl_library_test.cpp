// libcurl loaded on first use: a library that is absent or lacks a function leaves the request
// layer without it, and a request then fails as one that could not connect, saying why.
#include <gtest/gtest.h>

#include <string>

#include "platform/debug_output.h"
#include "platform/internet.h"
#include "platform/linux/curl_library.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace {

using setlet_test::http_test_server;

TEST(CurlLibrary, LoadsOnlyALibraryWithEveryFunction) {
  const platform::curl::library curl = platform::curl::load(platform::curl::kLibraryName);
  EXPECT_TRUE(curl.api) << curl.error;

  const platform::curl::library absent = platform::curl::load("libsetlet-no-such-library.so");
  EXPECT_FALSE(absent.api);
  EXPECT_NE(absent.error.find("libsetlet-no-such-library.so could not be loaded"),
            std::string::npos)
      << absent.error;

  // The C library is there but is no libcurl: the first function looked up is named.
  const platform::curl::library other = platform::curl::load("libc.so.6");
  EXPECT_FALSE(other.api);
  EXPECT_EQ(other.error, "libc.so.6 has no function curl_global_init");
}

TEST(CurlLibrary, RequestWithoutTheLibraryFailsAndTracesWhy) {
  http_test_server server([](const auto&) { return http_test_server::reply(200, "body"); });
  platform::http_get_request request;
  ASSERT_TRUE(platform::crack_url(server.origin() + "/a", request.url));
  const platform::curl::library absent = platform::curl::load("libsetlet-no-such-library.so");

  setlet_test::DebugCapture capture;
  platform::set_action_trace(true);
  const platform::http_get_reply reply = platform::curl::http_get_with(absent, request);
  platform::set_action_trace(false);
  EXPECT_FALSE(reply.sent);
  EXPECT_FALSE(reply.complete);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(capture.joined(),
            "[trace] GET " + server.origin() + "/a -> no reply: " + absent.error + "\n");

  // The same request through the loaded library reaches the server.
  const platform::http_get_reply sent =
      platform::curl::http_get_with(platform::curl::shared(), request);
  EXPECT_TRUE(sent.complete);
  EXPECT_EQ(sent.body, "body");
}

}  // namespace
