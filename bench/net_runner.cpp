// Downloader throughput against a loopback server, beside curl fetching the same files in one
// process with as many transfers at once as the downloader has workers.
//
//   setlet-bench-net [--small N] [--large N] [--large-mb MB] [--curl PATH]
//
// Small files (4 KiB, into memory) give tasks per second; large files (into files) give MB/s.
// The server answers every connection on a thread of its own from memory (HTTP/1.0, closed
// after each reply), so that both clients meet the same server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "platform/paths.h"
#include "system/downloader.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Serves two fixed in-memory bodies on a loopback port that the kernel picks. The accept loop and
// every connection run on detached threads that capture `this` and never stop, so the object must
// outlive all requests; `main` keeps it until it returns.
class loopback_server {
 public:
  // Each body is one letter repeated to its size, so a reply only copies bytes. The port stays 0
  // from the zeroing `{}`, which makes `bind` take any free port.
  loopback_server(size_t small_size, size_t large_size)
      : small_(small_size, 's'), large_(large_size, 'L') {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 512);
    // Because the port was chosen by the kernel, `getsockname` reads the bound address back to
    // learn it.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      // A failed `accept` is simply retried; the loop has no exit.
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([this, fd] { answer(fd); }).detach();
    }
  }
  // Reads until the blank line that ends the request head, or until the peer closes or errors. Any
  // request body is ignored.
  void answer(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    // The request line picks the body. For example, "GET /large/3 HTTP/1.1" contains " /large/"
    // and gets the large body; anything else, including "/small/...", gets the small one.
    const std::string& body = head.find(" /large/") != std::string::npos ? large_ : small_;
    const std::string reply_head =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    send_all(fd, reply_head.data(), reply_head.size());
    send_all(fd, body.data(), body.size());
    ::close(fd);
  }
  // `send` may accept only part of the data, so the loop advances past what was written.
  // `MSG_NOSIGNAL` turns a closed peer into an error return instead of SIGPIPE, and the reply is
  // then dropped silently.
  static void send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  std::string small_, large_;
  int listener_ = -1;
  int port_ = 0;
};

// Counts finished tasks for `run_downloader`. `done` rises on failure as well as success, so the
// wait loop ends even when tasks fail; `bytes` counts only buffer tasks.
class counting_sink final : public os::IECHttpDownloadEvent {
 public:
  int OnProgress(uint32_t, os::CHttpRequest*, os::CHttpResponse*, const std::string&,
                 const std::string&, uint64_t, uint64_t, uint32_t) override {
    return 0;
  }
  int OnFileComplete(uint32_t, int success, os::CHttpRequest*, os::CHttpResponse*,
                     const std::string&, const std::string&) override {
    ++done;
    failed += success ? 0 : 1;
    return 0;
  }
  int OnBufferComplete(uint32_t, int success, os::CHttpRequest*, os::CHttpResponse*, const char*,
                       size_t length, const std::string&) override {
    ++done;
    failed += success ? 0 : 1;
    bytes += length;
    return 0;
  }
  size_t done = 0, failed = 0, bytes = 0;
};

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Runs `count` tasks of one kind and returns the seconds they took, all reported.
double run_downloader(os::CECHttpDownloader& downloader, const std::string& url_prefix, int count,
                      const fs::path& folder, size_t& failed) {
  // One sink is shared by every task of the run, so its `done` reaches `count` only when all of
  // them have reported.
  auto sink = std::make_shared<counting_sink>();
  const auto start = clock_type::now();
  for (int i = 0; i < count; ++i) {
    auto request = std::make_shared<os::CHttpRequest>();
    const std::string url = url_prefix + std::to_string(i);
    // Each byte is widened to one UTF-16 unit, which is exact for these ASCII URLs.
    request->set_url(std::u16string(url.begin(), url.end()));
    // An empty folder means buffer tasks (the small files into memory). Otherwise task i writes to
    // folder/i, given in Windows form.
    if (folder.empty())
      downloader.AddBufferTask(sink, "", nullptr, request);
    else
      downloader.AddFileTask(sink,
                             platform::host_to_windows_path((folder / std::to_string(i)).string()),
                             "", nullptr, request);
  }
  // Spins until every task has reported, sleeping 200 µs only when `pump_messages` returns 0.
  while (sink->done < static_cast<size_t>(count)) {
    if (platform::pump_messages() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  failed = sink->failed;
  return seconds_since(start);
}

// All URL/output pairs go into one config file, and a single curl process fetches them with `-Z`
// and at most `parallel` at once. The timing therefore includes curl's start-up. Small files are
// also written to files here, unlike the downloader's memory buffers.
double run_curl(const std::string& curl, const std::string& url_prefix, int count,
                const fs::path& folder, unsigned parallel) {
  const fs::path config = folder / "curl.config";
  {
    // The stream is scoped so that it is closed and flushed before curl reads the file.
    std::ofstream out(config);
    for (int i = 0; i < count; ++i)
      out << "url = \"" << url_prefix << i << "\"\noutput = \""
          << (folder / std::to_string(i)).string() << "\"\n";
  }
  const std::string command = curl + " -s --no-progress-meter -Z --parallel-max " +
                              std::to_string(parallel) + " -K '" + config.string() + "'";
  const auto start = clock_type::now();
  // A curl failure is only printed; it changes neither the timing nor the exit code.
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  return seconds_since(start);
}

// `RUSAGE_SELF` excludes child processes, so curl's memory never counts; on Linux `ru_maxrss` is
// in KiB.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int small_count = 2000, large_count = 8, large_mb = 64;
  std::string curl = "curl";
  // Options are read in pairs: a trailing lone option is ignored, an unknown one is skipped
  // together with its value, and `atoi` gives 0 for text that is not a number.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--small")
      small_count = std::atoi(argv[i + 1]);
    else if (option == "--large")
      large_count = std::atoi(argv[i + 1]);
    else if (option == "--large-mb")
      large_mb = std::atoi(argv[i + 1]);
    else if (option == "--curl")
      curl = argv[i + 1];
  }
  // MiB to bytes, for example 64 << 20 = 67108864.
  loopback_server server(4096, static_cast<size_t>(large_mb) << 20);
  // The process id in the folder name keeps concurrent runs apart.
  const fs::path scratch =
      fs::temp_directory_path() / ("setlet-bench-net-" + std::to_string(getpid()));
  fs::create_directories(scratch / "ours");
  fs::create_directories(scratch / "curl");
  os::CECHttpDownloader downloader;
  // curl gets the same number of parallel transfers as the downloader has workers.
  const unsigned workers = downloader.worker_count();

  size_t small_failed = 0, large_failed = 0;
  const double ours_small =
      run_downloader(downloader, server.origin() + "/small/", small_count, {}, small_failed);
  const double ours_large = run_downloader(downloader, server.origin() + "/large/", large_count,
                                           scratch / "ours", large_failed);
  // Taken after both downloader runs, before curl starts.
  const long rss = peak_rss_kb();
  const double curl_small =
      run_curl(curl, server.origin() + "/small/", small_count, scratch / "curl", workers);
  const double curl_large =
      run_curl(curl, server.origin() + "/large/", large_count, scratch / "curl", workers);
  fs::remove_all(scratch);

  // For example, 8 × 64 = 512 MiB; dividing by the seconds gives the MB/s columns.
  const double large_mb_total = static_cast<double>(large_count) * large_mb;
  std::printf(
      "downloader: %u workers; small: %d x 4 KiB into memory; large: %d x %d MiB into files\n",
      workers, small_count, large_count, large_mb);
  std::printf("%-10s %14s %12s\n", "", "small tasks/s", "large MB/s");
  std::printf("%-10s %14.0f %12.1f\n", "setlet", small_count / ours_small,
              large_mb_total / ours_large);
  std::printf("%-10s %14.0f %12.1f\n", "curl", small_count / curl_small,
              large_mb_total / curl_large);
  // A ratio of times equals the inverse ratio of rates. For example, curl 2 s and setlet 1 s give
  // 2.00, meaning setlet is twice curl's rate.
  std::printf("ratios setlet/curl: tasks/s %.2f, MB/s %.2f; failures %zu; peak RSS %ld KiB\n",
              curl_small / ours_small, curl_large / ours_large, small_failed + large_failed, rss);
  // Only downloader failures set the exit code to 1.
  return small_failed + large_failed ? 1 : 0;
}
