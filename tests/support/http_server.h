// A scripted HTTP server on the loopback address for tests: it records every request it is
// sent and answers each with raw bytes chosen by the test. With a certificate it speaks TLS.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace setlet_test {

struct http_request_seen {
  std::string head;  // request line and headers, as sent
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
  std::string bytes;     // sent as they are (status line, headers, body)
  int hold_open_ms = 0;  // after sending, keep the connection open this long
};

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

class http_test_server {
 public:
  using handler = std::function<http_reply_plan(const http_request_seen&)>;

  explicit http_test_server(handler h, const test_certificate* tls = nullptr)
      : handler_(std::move(h)) {
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(ctx_, tls->cert);
      SSL_CTX_use_PrivateKey(ctx_, tls->key);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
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
    ::close(listener_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  http_test_server(const http_test_server&) = delete;
  http_test_server& operator=(const http_test_server&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https).
  std::string origin() const {
    return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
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
  struct connection {
    int fd;
    SSL* ssl;
    long read(char* buffer, size_t size) {
      return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : ::read(fd, buffer, size);
    }
    void write_all(const std::string& bytes) {
      size_t sent = 0;
      while (sent < bytes.size()) {
        const long n =
            ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                : ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  };

  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }

  void handle(int fd) {
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connection c{fd, nullptr};
    if (ctx_) {
      c.ssl = SSL_new(ctx_);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) <= 0) {  // the client refused our certificate
        SSL_free(c.ssl);
        return;
      }
    }
    http_request_seen seen;
    char buffer[4096];
    while (seen.head.find("\r\n\r\n") == std::string::npos && seen.head.size() < 65536) {
      const long n = c.read(buffer, sizeof buffer);
      if (n <= 0) break;
      seen.head.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(seen);
    }
    const http_reply_plan plan = handler_(seen);
    c.write_all(plan.bytes);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(plan.hold_open_ms);
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
  }

  handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<http_request_seen> requests_;
  std::thread thread_;
};

}  // namespace setlet_test
