// The request layer against the loopback server: which transfers succeed, what is sent, what
// a response reports, and the bounds on what a reply may bring.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/deflate_bomb.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "system/request.h"

namespace {

using setlet_test::read_host_file;

using setlet_test::http_reply_plan;
using setlet_test::http_request_seen;
using setlet_test::http_test_server;

using setlet_test::ascii_wide;

// status and url stay 0 and empty when the transfer produced no response object.
struct buffer_result {
  bool ok = false;
  std::string body;
  long status = 0;
  std::string url;
};

// ok comes from TransferToBuffer alone. The response, when there is one, only supplies the status
// and the URL last reached.
buffer_result to_buffer(os::CHttpRequest& request) {
  buffer_result r;
  std::shared_ptr<os::CHttpResponse> response;
  r.ok = os::TransferToBuffer(request, &r.body, nullptr, nullptr, &response);
  if (response) {
    r.status = response->status_code();
    r.url = response->effective_url_utf8();
  }
  return r;
}

// Builds a GET request with nothing but the URL set.
buffer_result to_buffer(const std::string& url) {
  os::CHttpRequest request;
  request.set_url(ascii_wide(url));
  return to_buffer(request);
}

// 500 and 404 replies both succeed and keep their bodies. An empty 200 body fails when the target
// is a buffer but succeeds when the target is a file.
TEST(Request, StatusNeverDecidesSuccessButAnEmptyBufferBodyFails) {
  http_test_server server([](const http_request_seen& seen) {
    if (seen.target() == "/error") return http_test_server::reply(500, "broken page");
    if (seen.target() == "/empty") return http_test_server::reply(200, "");
    return http_test_server::reply(404, "not here");
  });
  const buffer_result error = to_buffer(server.origin() + "/error");
  EXPECT_TRUE(error.ok);
  EXPECT_EQ(error.body, "broken page");
  EXPECT_EQ(error.status, 500);
  const buffer_result missing = to_buffer(server.origin() + "/missing");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.status, 404);

  const buffer_result empty = to_buffer(server.origin() + "/empty");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.status, 200);  // the transfer ran; only the body was missing

  // The file starts with "old contents", so the empty result shows it was rewritten rather than
  // left alone.
  setlet_test::ScratchDir dir;
  const std::string file = dir.write("empty.bin", "old contents");
  os::CHttpRequest request;
  request.set_url(ascii_wide(server.origin() + "/empty"));
  std::shared_ptr<os::CHttpResponse> response;
  EXPECT_TRUE(
      os::TransferToFile(request, setlet_test::windows_path(file), nullptr, nullptr, &response));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_code(), 200);
  EXPECT_EQ(read_host_file(file), "");  // replaced by the empty body
}

// Each case promises 1000 bytes and sends 600, first with a clean close and then with a reset.
TEST(Request, ABodyCutShortIsAFailureAndThePartlyWrittenFileStays) {
  // Closed cleanly before the announced end (libcurl's "partial file"), or broken off.
  for (const bool reset : {false, true}) {
    http_test_server server([reset](const http_request_seen&) {
      http_reply_plan plan("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                           std::string(600, 'x'));
      plan.reset = reset;
      return plan;
    });
    EXPECT_FALSE(to_buffer(server.origin() + "/").ok) << reset;

    setlet_test::ScratchDir dir;
    const std::string file = dir.file("part.bin");
    EXPECT_FALSE(
        os::DownloadFile(ascii_wide(server.origin() + "/"), setlet_test::windows_path(file)))
        << reset;
    // The 600 bytes that did arrive are left in the file after the failure.
    EXPECT_EQ(read_host_file(file), std::string(600, 'x')) << reset;
  }
}

// /a redirects to /b, /b redirects to /c?x=1, and that answers 200. That makes three requests, and
// the effective URL is the last one.
TEST(Request, RedirectsAreFollowedAndTheEffectiveUrlIsTheLast) {
  http_test_server server([](const http_request_seen& seen) {
    if (seen.target() == "/a") return http_test_server::reply(302, "", "Location: /b\r\n");
    if (seen.target() == "/b") return http_test_server::reply(301, "", "Location: /c?x=1\r\n");
    return http_test_server::reply(200, "at " + seen.target());
  });
  const buffer_result r = to_buffer(server.origin() + "/a");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "at /c?x=1");
  EXPECT_EQ(r.url, server.origin() + "/c?x=1");
  EXPECT_EQ(server.requests().size(), 3u);
}

// A post body turns the request into a POST. add_header joins name and value with a colon and no
// space.
TEST(Request, HeadersPostBodyAndUserAgentAreSentAsGiven) {
  http_test_server server(
      [](const http_request_seen&) { return http_test_server::reply(200, "ok"); });
  os::CHttpRequest request;
  request.set_url(ascii_wide(server.origin() + "/post"));
  request.add_header_line(u"Accept: text/plain");
  request.add_header(u"X-Named", u"value");
  const std::string body("a=1&b=2");
  EXPECT_EQ(request.set_post_body(body.data(), body.size()), 0);
  // The rejected null, zero-length body leaves the earlier body in place, since seen[0].body still
  // equals it.
  EXPECT_EQ(request.set_post_body(nullptr, 0), -1);
  EXPECT_TRUE(to_buffer(request).ok);

  std::string agent_body;
  EXPECT_TRUE(
      os::DownloadBuffer(ascii_wide(server.origin() + "/get"), u"Setlet Agent", agent_body));
  EXPECT_EQ(agent_body, "ok");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].request_line(), "POST /post HTTP/1.1");
  EXPECT_TRUE(seen[0].has_header("Accept: text/plain")) << seen[0].head;
  EXPECT_TRUE(seen[0].has_header("X-Named:value")) << seen[0].head;  // no blank after the colon
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[1].request_line(), "GET /get HTTP/1.1");
  EXPECT_TRUE(seen[1].has_header("User-Agent:Setlet Agent")) << seen[1].head;
}

TEST(Request, TheTimeOutEndsAStalledTransfer) {
  http_test_server server([](const http_request_seen&) {
    return setlet_test::trickled_reply(std::string(100, 'x'), 100);
  });
  os::CHttpRequest request;
  request.set_url(ascii_wide(server.origin() + "/slow"));
  // The timeout of 300 must end the slowly trickled reply; the 5 s bound shows the transfer did
  // not wait for the whole body.
  request.set_timeout(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(to_buffer(request).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Request, ACompressedBodyIsBoundedAfterDecoding) {
  const std::string small = setlet_test::deflate_of_repeats(10);      // 2581 bytes inflated
  const std::string large = setlet_test::deflate_of_repeats(100000);  // 25.8 MB inflated
  // The compressed reply stays under 200000 bytes, so only a limit on the decoded size can stop
  // it.
  ASSERT_LT(large.size(), 200000u);
  http_test_server server([&](const http_request_seen& seen) {
    return http_test_server::reply(200, seen.target() == "/small" ? small : large,
                                   "Content-Encoding: deflate\r\n");
  });
  os::CHttpRequest fits;
  fits.set_url(ascii_wide(server.origin() + "/small"));
  // 2581 decoded bytes fit under 4096, so the body arrives whole.
  fits.curl()->set_body_limit(4096);
  const buffer_result r = to_buffer(fits);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, std::string(2581, 'a'));

  os::CHttpRequest bomb;
  bomb.set_url(ascii_wide(server.origin() + "/large"));
  bomb.curl()->set_body_limit(1u << 20);
  // 25.8 MB decoded is well past the 1 MiB limit, so the transfer fails.
  EXPECT_FALSE(to_buffer(bomb).ok);

  setlet_test::ScratchDir dir;
  os::CHttpRequest to_file;
  to_file.set_url(ascii_wide(server.origin() + "/large"));
  to_file.curl()->set_body_limit(1u << 20);
  const std::string file = dir.file("bomb.bin");
  EXPECT_FALSE(
      os::TransferToFile(to_file, setlet_test::windows_path(file), nullptr, nullptr, nullptr));
  // The file may keep part of the body, but never more than the limit.
  EXPECT_LE(std::filesystem::file_size(file), 1u << 20);
}

TEST(Request, WithoutABufferTheTransferStopsAtTheFirstBodyBytes) {
  http_test_server server([](const http_request_seen&) {
    return setlet_test::trickled_reply(std::string(50, 'x'), 100);
  });
  os::CHttpRequest request;
  request.set_url(ascii_wide(server.origin() + "/"));
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<os::CHttpResponse> response;
  // With a null buffer the call still succeeds and yields a response, returning long before the
  // trickled body could finish.
  EXPECT_TRUE(os::TransferToBuffer(request, nullptr, nullptr, nullptr, &response));
  EXPECT_TRUE(response);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(Request, AFileThatCannotBeCreatedFailsWithoutATransfer) {
  http_test_server server(
      [](const http_request_seen&) { return http_test_server::reply(200, "x"); });
  setlet_test::ScratchDir dir;
  // The parent folder does not exist, so the file cannot be created. The empty request log shows
  // no connection was made.
  EXPECT_FALSE(os::DownloadFile(ascii_wide(server.origin() + "/"),
                                setlet_test::windows_path(dir.file("no-such-folder")) + "\\f.bin"));
  EXPECT_TRUE(server.requests().empty());
}

TEST(Request, WithoutTheLibraryEveryCallFailsAndNothingIsSent) {
  http_test_server server(
      [](const http_request_seen&) { return http_test_server::reply(200, "x"); });
  // A request built from nullptr has no handle. Each setter returns CURLE_FAILED_INIT, and the
  // transfer yields neither success nor a response.
  os::CHttpRequest request(nullptr);
  EXPECT_FALSE(request.has_handle());
  EXPECT_EQ(request.set_url(ascii_wide(server.origin() + "/")), CURLE_FAILED_INIT);
  EXPECT_EQ(request.add_header_line(u"Accept: */*"), CURLE_FAILED_INIT);
  EXPECT_EQ(request.set_timeout(10), CURLE_FAILED_INIT);
  std::string body;
  std::shared_ptr<os::CHttpResponse> response;
  EXPECT_FALSE(os::TransferToBuffer(request, &body, nullptr, nullptr, &response));
  EXPECT_FALSE(response);
  EXPECT_TRUE(server.requests().empty());
}

TEST(Request, OnlyWebAddressesAreFetched) {
  setlet_test::ScratchDir dir;
  const std::string secret = dir.write("secret.txt", "secret");
  std::string body;
  EXPECT_FALSE(os::DownloadBuffer(ascii_wide("file://" + secret), u"", body));
  EXPECT_TRUE(body.empty());
}

#ifdef SETLET_TEST_SERVER_TLS
TEST(Request, ASelfSignedPeerIsRefused) {
  setlet_test::test_certificate certificate;
  http_test_server server(
      [](const http_request_seen&) { return http_test_server::reply(200, "x"); }, &certificate);
  // The server's certificate is self-signed, so peer verification fails and no body is kept.
  const buffer_result r = to_buffer("https://localhost:" + std::to_string(server.port()) + "/");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.body.empty());
}
#endif

}  // namespace
