// A scripted HTTP server on the loopback address for tests: it records every request it is
// sent and answers each with raw bytes chosen by the test, at once or piece by piece, and
// then closes the connection cleanly, breaks it off, or holds it open. With a certificate it
// speaks TLS (not in the Windows build, which has no OpenSSL).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#define SETLET_TEST_SERVER_TLS 1
#endif

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace setlet_test {

struct http_request_seen {
  std::string head;  // request line and headers, as sent
  std::string body;  // the body a Content-Length announced, as far as it came
  std::string request_line() const { return head.substr(0, head.find("\r\n")); }
  // The request target: the second word of the request line.
  std::string target() const {
    const std::string line = request_line();
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    return a == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
  }
  bool has_header(const std::string& line) const {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
  }
};

struct http_reply_plan {
  http_reply_plan() = default;
  // Not explicit: a plan is most often just its bytes.
  http_reply_plan(std::string head_and_body, int hold_ms = 0)
      : bytes(std::move(head_and_body)), hold_open_ms(hold_ms) {}

  std::string bytes;     // sent as they are (status line, headers, body)
  int hold_open_ms = 0;  // after sending everything, keep the connection open this long
  // Sent after `bytes`, one at a time, each after a pause of `piece_every_ms`.
  std::vector<std::string> pieces;
  int piece_every_ms = 0;
  bool reset = false;  // end by breaking the connection off (a reset) instead of closing it
};

// A 200 reply with its length, whose body comes one byte at a time, every `every_ms`.
inline http_reply_plan trickled_reply(const std::string& body, int every_ms) {
  http_reply_plan plan{
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", 0};
  for (char c : body) plan.pieces.emplace_back(1, c);
  plan.piece_every_ms = every_ms;
  return plan;
}

// A 200 reply whose headers come one line every `every_ms` (`lines` of them), then the body.
inline http_reply_plan slow_header_reply(int lines, int every_ms, const std::string& body) {
  http_reply_plan plan{"HTTP/1.0 200 OK\r\n", 0};
  for (int i = 0; i < lines; ++i) plan.pieces.push_back("X-Wait: " + std::to_string(i) + "\r\n");
  plan.pieces.push_back("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  plan.piece_every_ms = every_ms;
  return plan;
}

// A 200 reply without a length whose body streams steadily: `count` pieces every `every_ms`,
// then a clean close.
inline http_reply_plan endless_reply(const std::string& piece, int count, int every_ms) {
  http_reply_plan plan{"HTTP/1.0 200 OK\r\n\r\n", 0};
  plan.pieces.assign(static_cast<size_t>(count), piece);
  plan.piece_every_ms = every_ms;
  return plan;
}

// A reply without a length: `body`, then the connection is held open for `stall_ms` (0:
// closed cleanly at once) and closed or, with `reset`, broken off.
inline http_reply_plan unsized_reply(const std::string& body, int stall_ms, bool reset = false) {
  http_reply_plan plan{"HTTP/1.0 200 OK\r\n\r\n" + body, stall_ms};
  plan.reset = reset;
  return plan;
}

// A chunked body made of `chunks`; with `finished` it ends with the last (empty) chunk.
inline std::string chunked_body(const std::vector<std::string>& chunks, bool finished) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::string& chunk : chunks) {
    std::string size;
    for (size_t n = chunk.size(); n; n /= 16) size.insert(size.begin(), kHex[n % 16]);
    out += (size.empty() ? "0" : size) + "\r\n" + chunk + "\r\n";
  }
  if (finished) out += "0\r\n\r\n";
  return out;
}

inline http_reply_plan chunked_reply(const std::string& encoded_body) {
  return {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + encoded_body,
      0};
}

#ifdef SETLET_TEST_SERVER_TLS
// A self-signed certificate and key for "localhost", made fresh for a test.
struct test_certificate {
  test_certificate() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~test_certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  test_certificate(const test_certificate&) = delete;
  test_certificate& operator=(const test_certificate&) = delete;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};
#else
struct test_certificate;  // no TLS server in this build
#endif

class http_test_server {
 public:
  using handler = std::function<http_reply_plan(const http_request_seen&)>;

  explicit http_test_server(handler h, const test_certificate* tls = nullptr)
      : handler_(std::move(h)) {
#ifdef SETLET_TEST_SERVER_TLS
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(ctx_, tls->cert);
      SSL_CTX_use_PrivateKey(ctx_, tls->key);
    }
#else
    (void)tls;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~http_test_server() {
    stop_ = true;
    thread_.join();
    close_socket(listener_);
#ifdef SETLET_TEST_SERVER_TLS
    if (ctx_) SSL_CTX_free(ctx_);
#else
    WSACleanup();
#endif
  }
  http_test_server(const http_test_server&) = delete;
  http_test_server& operator=(const http_test_server&) = delete;

  int port() const {
    return port_;
  }
  // "http://127.0.0.1:PORT" (or https).
  std::string origin() const {
    return std::string(secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::vector<http_request_seen> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // A complete reply with a Content-Length.
  static http_reply_plan reply(int status, const std::string& body,
                               const std::string& extra_headers = "") {
    return {"HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body,
            0};
  }

 private:
#ifdef _WIN32
  using socket_type = SOCKET;
  static constexpr socket_type kNoSocket = INVALID_SOCKET;
  static void close_socket(socket_type s) {
    ::closesocket(s);
  }
  static int poll_one(socket_type s, int ms) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms);
  }
  static constexpr int kSendFlags = 0;
#else
  using socket_type = int;
  static constexpr socket_type kNoSocket = -1;
  static void close_socket(socket_type s) {
    ::close(s);
  }
  static int poll_one(socket_type s, int ms) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms);
  }
  static constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

#ifdef SETLET_TEST_SERVER_TLS
  bool secure() const {
    return ctx_ != nullptr;
  }
#else
  bool secure() const {
    return false;
  }
#endif

  struct connection {
    socket_type fd;
#ifdef SETLET_TEST_SERVER_TLS
    SSL* ssl = nullptr;
#endif
    long read(char* buffer, size_t size) {
#ifdef SETLET_TEST_SERVER_TLS
      if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
#endif
      return ::recv(fd, buffer, static_cast<int>(size), 0);
    }
    // False when the peer is gone.
    bool write_all(const std::string& bytes) {
      size_t sent = 0;
      while (sent < bytes.size()) {
        long n;
#ifdef SETLET_TEST_SERVER_TLS
        if (ssl)
          n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        else
#endif
          n = ::send(fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
      }
      return true;
    }
  };

  void serve() {
    while (!stop_) {
      if (poll_one(listener_, 50) <= 0) continue;
      const socket_type fd = ::accept(listener_, nullptr, nullptr);
      if (fd == kNoSocket) continue;
      const bool reset = handle(fd);
      if (reset) {
        // A zero linger time makes the close send a reset instead of ending the stream.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
      }
      close_socket(fd);
    }
  }

  // Waits `ms`, or less when the server is being stopped; false then.
  bool pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop_;
  }

  // Moves what came after the head into `body` and reads the rest of an announced body.
  static void read_body(connection& c, http_request_seen& seen) {
    const size_t end = seen.head.find("\r\n\r\n");
    if (end == std::string::npos) return;
    seen.body = seen.head.substr(end + 4);
    seen.head.resize(end + 4);
    size_t length = 0;
    for (size_t at = 0; (at = seen.head.find("\r\n", at)) != std::string::npos; at += 2) {
      static const char kName[] = "content-length:";
      bool named = seen.head.size() >= at + 2 + sizeof kName - 1;
      for (size_t i = 0; named && i < sizeof kName - 1; ++i)
        named = std::tolower(static_cast<unsigned char>(seen.head[at + 2 + i])) == kName[i];
      if (named) length = std::strtoul(seen.head.c_str() + at + 2 + sizeof kName - 1, nullptr, 10);
    }
    char buffer[4096];
    while (seen.body.size() < length && length <= (1u << 24)) {
      const long n = c.read(buffer, sizeof buffer);
      if (n <= 0) break;
      seen.body.append(buffer, static_cast<size_t>(n));
    }
  }

  // Answers one connection; true when it is to be broken off rather than closed.
  bool handle(socket_type fd) {
#ifdef _WIN32
    DWORD timeout = 5000;
#else
    timeval timeout{5, 0};
#endif
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    connection c{fd};
#ifdef SETLET_TEST_SERVER_TLS
    if (ctx_) {
      c.ssl = SSL_new(ctx_);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) <= 0) {  // the client refused our certificate
        SSL_free(c.ssl);
        return false;
      }
    }
#endif
    http_request_seen seen;
    char buffer[4096];
    while (seen.head.find("\r\n\r\n") == std::string::npos && seen.head.size() < 65536) {
      const long n = c.read(buffer, sizeof buffer);
      if (n <= 0) break;
      seen.head.append(buffer, static_cast<size_t>(n));
    }
    read_body(c, seen);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(seen);
    }
    const http_reply_plan plan = handler_(seen);
    bool whole = c.write_all(plan.bytes);
    for (size_t i = 0; whole && i < plan.pieces.size(); ++i)
      whole = pause(plan.piece_every_ms) && c.write_all(plan.pieces[i]);
    if (whole) pause(plan.hold_open_ms);
#ifdef SETLET_TEST_SERVER_TLS
    if (c.ssl) {
      if (!plan.reset) SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
#endif
    return plan.reset;
  }

  handler handler_;
#ifdef SETLET_TEST_SERVER_TLS
  SSL_CTX* ctx_ = nullptr;
#endif
  socket_type listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<http_request_seen> requests_;
  std::thread thread_;
};

}  // namespace setlet_test
