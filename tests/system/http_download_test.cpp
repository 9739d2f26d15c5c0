// The blocking GET: what reaches the server, which replies count as a whole body, the
// progress the callback sees, and the httplog module on top.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "platform/debug_output.h"
#include "platform/internet.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "system/http_download.h"

namespace {

using setlet_test::http_reply_plan;
using setlet_test::http_request_seen;
using setlet_test::http_test_server;

using setlet_test::ascii_wide;

// The outcome of one download keeps the success flag and the bytes apart, so a failed transfer can
// still show what arrived.
struct fetched {
  bool ok = false;
  std::string body;
  uint32_t length = 0;
};

fetched fetch(const std::string& url) {
  os::CHttpDownImpl<os::CDownCallBackImpl> download;
  fetched f;
  char* buffer = nullptr;
  const std::u16string u = ascii_wide(url);
  // DownloadToMemory allocates the buffer and reports its length, and the caller frees it with
  // delete[] below. The body is copied whether or not ok is set, since a cut-short reply still
  // hands back its bytes.
  f.ok = download.DownloadToMemory(&u, &buffer, &f.length, nullptr, 0);
  if (buffer) f.body.assign(buffer, f.length);
  delete[] buffer;
  return f;
}

// Canonicalizing resolves dot segments and escapes the double quote and angle brackets in the
// path. It keeps existing escapes and everything after '?' as they are. A bare host gets no
// trailing slash, while a path ending in ".." keeps one.
TEST(Url, CanonicalizeInBrowserMode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://h/a b/../c?x y#z w", "http://h/c?x y#z w"},  // nothing after '?' changes
      {"http://h/./a/b/..", "http://h/a/"},
      {"http://h", "http://h"},
      {"http://h/a\"<>", "http://h/a%22%3C%3E"},
      {"http://h/%41", "http://h/%41"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(platform::canonicalize_url(c.in, out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // Input without a scheme, a drive-letter path included, is refused.
  std::string out;
  EXPECT_FALSE(platform::canonicalize_url("no scheme here", out));
  EXPECT_FALSE(platform::canonicalize_url("C:\\file", out));
}

// Only whole escapes in the path are decoded, so %41 becomes A and the lone %2 stays. The query is
// left escaped and port 80 is supplied when none is given, even for an unknown scheme. An empty
// path becomes /, user info and fragment are dropped, and an IPv6 host loses its brackets.
TEST(Url, CrackDecodesThePathButNotTheQuery) {
  struct Case {
    const char* in;
    platform::url_scheme scheme;
    const char* host;
    unsigned port;
    const char* path;
  } cases[] = {
      {"http://h/a%41%2?q=%22", platform::url_scheme::http, "h", 80, "/aA%2?q=%22"},
      {"https://User:pw@Host:8443", platform::url_scheme::https, "Host", 8443, "/"},
      {"http://h?info=[[5,%22%22,0]]", platform::url_scheme::http, "h", 80,
       "/?info=[[5,%22%22,0]]"},
      {"ftp://h/x", platform::url_scheme::unknown, "h", 80, "/x"},
      {"http://[::1]:81/x#frag", platform::url_scheme::http, "::1", 81, "/x"},
  };
  for (const Case& c : cases) {
    platform::url_parts parts;
    ASSERT_TRUE(platform::crack_url(c.in, parts)) << c.in;
    EXPECT_EQ(parts.scheme, c.scheme) << c.in;
    EXPECT_EQ(parts.host, c.host) << c.in;
    EXPECT_EQ(parts.port, c.port) << c.in;
    EXPECT_EQ(parts.path, c.path) << c.in;
  }
  platform::url_parts parts;
  // An empty host, a port above 65535 or not a number, and a URL without // are each refused.
  for (const char* bad : {"http://", "http://:80/", "http://h:99999/", "http://h:x/", "mailto:a"})
    EXPECT_FALSE(platform::crack_url(bad, parts)) << bad;
}

TEST(Url, SchemePrefixIsCaseSensitive) {
  EXPECT_EQ(os::prefixed_url(u"http://a"), u"http://a");
  EXPECT_EQ(os::prefixed_url(u"https://a"), u"https://a");
  EXPECT_EQ(os::prefixed_url(u"a.b/c"), u"http://a.b/c");
  EXPECT_EQ(os::prefixed_url(u"HTTP://a"), u"http://HTTP://a");
  EXPECT_EQ(os::prefixed_url(u"http://"), u"http://http://");
  EXPECT_EQ(os::prefixed_url(u"https://"), u"http://https://");
}

TEST(HttpDownload, RequestOnTheWire) {
  http_test_server server([](const auto&) { return http_test_server::reply(200, "ok"); });
  // No scheme: "http://" goes in front. The path is decoded, the query is not.
  const fetched f =
      fetch("127.0.0.1:" + std::to_string(server.port()) + "/soft/get%69nfo?info=[[5,%22%22,0]]");
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.body, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  // The request goes out as HTTP/1.0 with the escape in the path decoded and %22 in the query left
  // escaped.
  EXPECT_EQ(request.request_line(), "GET /soft/getinfo?info=[[5,%22%22,0]] HTTP/1.0");
  EXPECT_TRUE(request.has_header("Accept: */*")) << request.head;
  EXPECT_TRUE(request.has_header("Pragma: no-cache")) << request.head;
  EXPECT_TRUE(
      request.has_header("User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT "
                         "6.1; Trident/5.0; Setletkit)"))
      << request.head;
}

// ok needs a 200 whose body matches its Content-Length, or a 200 without a length whose connection
// closes. The other statuses give no body, while a body cut short is still handed back with ok
// false.
TEST(HttpDownload, OnlyWholeSuccessfulBodiesCount) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    std::string body;
  } cases[] = {
      {"200 with length", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, "abc"},
      {"200 with length 0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true, ""},
      {"204 without body", "HTTP/1.0 204 No Content\r\n\r\n", false, ""},
      {"302 is not followed", "HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
       false, ""},
      {"404", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", false, ""},
      {"short body", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(600, 'x'),
       false, std::string(600, 'x')},
      {"no length", "HTTP/1.0 200 OK\r\n\r\n" + std::string(25000, 'y'), true,
       std::string(25000, 'y')},
  };
  for (const Case& c : cases) {
    http_test_server server([&](const auto&) { return http_reply_plan{c.reply, 0}; });
    const fetched f = fetch(server.origin() + "/x");
    EXPECT_EQ(f.ok, c.ok) << c.name;
    EXPECT_EQ(f.body, c.body) << c.name;
    // The reported length matches the returned body in every case, including the 600 bytes of the
    // cut-short reply.
    EXPECT_EQ(f.length, c.body.size()) << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name;  // redirects are not followed
  }
}

// A scheme other than http or https, port 0, and an unclosed IPv6 bracket are refused before any
// connection, so the server records nothing.
TEST(HttpDownload, NoRequestForBadUrls) {
  http_test_server server([](const auto&) { return http_test_server::reply(200, "ok"); });
  const std::string port = std::to_string(server.port());
  EXPECT_FALSE(fetch("ftp://127.0.0.1:" + port + "/x").ok);
  EXPECT_FALSE(fetch("http://127.0.0.1:0/x").ok);
  EXPECT_FALSE(fetch("http://[::1/x").ok);
  EXPECT_TRUE(server.requests().empty());

  os::CHttpDownImpl<os::CDownCallBackImpl> download;
  // Null arguments make the call return false.
  EXPECT_FALSE(download.DownloadToMemory(nullptr, nullptr, nullptr, nullptr, 0));
}

// The callback sees the steps in order, the announced size and the end.
struct recording_callback final : os::IDownCallBack {
  void OnStatusText(const std::u16string& text) override { texts.push_back(text); }
  void OnTotalSize(int64_t size) override { sizes.push_back(size); }
  // Packs both arguments into one int, so a single vector shows order and values. For example, 1
  // is reserved 0 with success 1, and 0 is a failed download.
  void OnComplete(int reserved, int success) override { ends.push_back(reserved * 10 + success); }
  std::vector<std::u16string> texts;
  std::vector<int64_t> sizes;
  std::vector<int> ends;
};

TEST(HttpDownload, ProgressTexts) {
  http_test_server server([](const http_request_seen& r) {
    // The reply is chosen by target: /missing gets a 404, /open gets a 200 with no Content-Length,
    // and any other target gets a sized five-byte 200.
    if (r.target() == "/missing") return http_test_server::reply(404, "");
    if (r.target() == "/open") return http_reply_plan{"HTTP/1.0 200 OK\r\n\r\nbody", 0};
    return http_test_server::reply(200, "12345");
  });
  struct Case {
    const char* path;
    std::vector<std::u16string> texts;
    std::vector<int64_t> sizes;
    int end;
  } cases[] = {
      {"/ok",
       {os::kStatusParsingUrl, os::kStatusConnecting, os::kStatusRequesting,
        os::kStatusReadingSize},
       {5},
       1},
      {"/open",
       {os::kStatusParsingUrl, os::kStatusConnecting, os::kStatusRequesting,
        os::kStatusReadingSize},
       {-1},
       1},
      {"/missing",
       {os::kStatusParsingUrl, os::kStatusConnecting, os::kStatusRequesting, os::kStatusNotFound},
       {},
       0},
  };
  for (const Case& c : cases) {
    os::CHttpDownImpl<recording_callback> download;
    const std::u16string url = ascii_wide(server.origin() + c.path);
    char* buffer = nullptr;
    uint32_t length = 0;
    // The result is not checked here; only the callback's record is compared.
    download.DownloadToMemory(&url, &buffer, &length, nullptr, 0);
    delete[] buffer;
    // A sized reply announces its length and one without Content-Length announces -1. A 404 ends
    // with the not-found text in place of the size step and announces nothing. OnComplete fires
    // once in each case.
    EXPECT_EQ(download.callback().texts, c.texts) << c.path;
    EXPECT_EQ(download.callback().sizes, c.sizes) << c.path;
    EXPECT_EQ(download.callback().ends, std::vector<int>{c.end}) << c.path;
  }
}

#ifdef SETLET_TEST_SERVER_TLS
// Built only when the test server can serve TLS, with a certificate the client does not trust.
TEST(HttpDownload, UntrustedCertificateIsRefused) {
  setlet_test::test_certificate certificate;
  http_test_server server([](const auto&) { return http_test_server::reply(200, "secret"); },
                          &certificate);
  const fetched f = fetch("https://localhost:" + std::to_string(server.port()) + "/x");
  EXPECT_FALSE(f.ok);
  EXPECT_TRUE(f.body.empty());
  EXPECT_TRUE(server.requests().empty());  // no retry that ignores the error
}
#endif

// With a one-second silence limit, a peer that goes quiet ends the transfer on silence, whether or
// not it sent anything first.
TEST(HttpGet, SilenceEndsTheTransferWithWhatArrived) {
  struct Case {
    const char* name;
    std::string bytes;
    bool sent;
    std::string body;
  } cases[] = {
      {"no answer at all", "", false, ""},
      {"part of a body, then nothing", "HTTP/1.0 200 OK\r\n\r\npartial", true, "partial"},
  };
  for (const Case& c : cases) {
    http_test_server server([&](const auto&) { return http_reply_plan{c.bytes, 5000}; });
    platform::http_get_request request;
    ASSERT_TRUE(platform::crack_url(server.origin() + "/slow", request.url));
    request.limits.silence_ms = 1000;
    const platform::http_get_reply reply = platform::http_get(request);
    EXPECT_EQ(reply.sent, c.sent) << c.name;
    EXPECT_FALSE(reply.complete) << c.name;
    EXPECT_EQ(reply.stopped, platform::http_stop::silence) << c.name;
    // Whatever arrived before the silence is kept in body, though complete stays false.
    EXPECT_EQ(reply.body, c.body) << c.name;
  }
}

TEST(HttpGet, BodiesOverTheLimitAreRefused) {
  http_test_server server(
      [](const auto&) { return http_test_server::reply(200, std::string(5000, 'z')); });
  platform::http_get_request request;
  ASSERT_TRUE(platform::crack_url(server.origin() + "/big", request.url));
  // A 5000-byte body over a max_body of 4096 is refused whole: the reply is incomplete and the
  // body is left empty, not cut to the limit.
  request.limits.max_body = 4096;
  const platform::http_get_reply reply = platform::http_get(request);
  EXPECT_FALSE(reply.complete);
  EXPECT_TRUE(reply.body.empty());
}

TEST(HttpGet, TraceNamesTheRequestAndItsStatus) {
  http_test_server server([](const auto&) { return http_test_server::reply(404, "no"); });
  setlet_test::DebugCapture capture;
  platform::set_action_trace(true);
  fetch(server.origin() + "/a%41?q=%22");
  platform::set_action_trace(false);
  // With tracing off, this second fetch must add nothing to the capture.
  fetch(server.origin() + "/quiet");
  // The trace line shows the path decoded and the query still escaped. For this 404 it also shows
  // the status, a count of 0 bytes and incomplete.
  EXPECT_EQ(capture.joined(),
            "[trace] GET " + server.origin() + "/aA?q=%22 -> 404, 0 bytes, incomplete\n");
}

// Runs httplog through the script engine with every module installed; only the first call names a
// URL on this server.
TEST(HttpLog, GetFiresTheRequestAndGivesNothing) {
  http_test_server server([](const auto&) { return http_test_server::reply(200, "thrown away"); });
  os::CScript engine;
  setlet::install_modules(engine);
  const std::string script = "a = js.httplog.get(\"" + server.origin() +
                             "/safe/instcomp.htm?soft=1&status=2\")\n"
                             "b = js.HTTPLOG.Get()\n"
                             "c = js.httplog.post(\"" +
                             server.origin() + "/other\")\n";
  // RunString gives 1 for the whole script, even though the second and third calls reach nothing.
  ASSERT_EQ(engine.RunString(script.c_str()), 1);
  int found = 0;
  // get gives back an empty value whether or not its request was made.
  EXPECT_STREQ(os::type_name(engine.FindVar("a", &found)), "empty");
  EXPECT_STREQ(os::type_name(engine.FindVar("b", &found)), "empty");
  EXPECT_STREQ(os::type_name(engine.FindVar("c", &found)), "empty");
  const auto requests = server.requests();
  // get() fetches "http://" alone and "post" is no method: neither reaches this server.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target(), "/safe/instcomp.htm?soft=1&status=2");
}

}  // namespace
