// The asynchronous downloader against the loopback server: task ids, what the sink hears and
// on which thread, a task nobody pumps for, and a load of tasks of both kinds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "system/downloader.h"

namespace {

using setlet_test::read_host_file;

using os::CECHttpDownloader;
using setlet_test::http_reply_plan;
using setlet_test::http_request_seen;
using setlet_test::http_test_server;

using setlet_test::ascii_wide;

// Requests take their URL as UTF-16, so the ASCII URL is widened first.
std::shared_ptr<os::CHttpRequest> request_for(const std::string& url) {
  auto request = std::make_shared<os::CHttpRequest>();
  request->set_url(ascii_wide(url));
  return request;
}

// One completion as the sink received it. file tells OnFileComplete apart from OnBufferComplete,
// and body_or_path holds the body for memory tasks and the path for file tasks.
struct report {
  uint32_t id;
  int success;
  bool file;
  std::string body_or_path;
  bool null_body;
  size_t length;
  long status;
  std::string user;
  std::thread::id thread;
};

// Records each completion together with the thread that ran it. It also sums the progress deltas
// so that a test can compare them with the final received count.
class recording_sink final : public os::IECHttpDownloadEvent {
 public:
  // The count of progress calls, the sum of their deltas and the last received total are what the
  // file test checks.
  int OnProgress(uint32_t, os::CHttpRequest*, os::CHttpResponse*, const std::string&,
                 const std::string&, uint64_t, uint64_t received, uint32_t delta) override {
    ++progress_reports;
    progress_sum += delta;
    last_received = received;
    return 0;
  }
  int OnFileComplete(uint32_t id, int success, os::CHttpRequest*, os::CHttpResponse* response,
                     const std::string& path, const std::string& user) override {
    // The status is 0 when no response object is passed.
    reports.push_back({id, success, true, path, false, 0, response ? response->status_code() : 0,
                       user, std::this_thread::get_id()});
    return 0;
  }
  int OnBufferComplete(uint32_t id, int success, os::CHttpRequest*, os::CHttpResponse* response,
                       const char* body, size_t length, const std::string& user) override {
    // null_body keeps a null body apart from an empty one, so a failed task can be told from one
    // that received zero bytes.
    reports.push_back({id, success, false, body ? std::string(body, length) : "", body == nullptr,
                       length, response ? response->status_code() : 0, user,
                       std::this_thread::get_id()});
    return 0;
  }
  std::vector<report> reports;
  int progress_reports = 0;
  uint64_t progress_sum = 0;
  uint64_t last_received = 0;
};

// Pumps the calling thread's messages until `count` reports arrived or 20 s passed.
void pump_until(const recording_sink& sink, size_t count) {
  // The 20-second deadline keeps a lost report from hanging the test; the loop then stops early,
  // and the size check after it fails.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sink.reports.size() < count && std::chrono::steady_clock::now() < until) {
    platform::pump_messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(Downloader, TenTasksGetIdsOneToTenAndAreEachReportedOnTheCreatingThread) {
  http_test_server server([](const http_request_seen& seen) {
    return http_test_server::reply(200, "body of " + seen.target());
  });
  CECHttpDownloader downloader;
  // With no count given, there are hardware_concurrency plus 2 workers. A core count of 0 is
  // treated as 1, so 8 cores give 10 workers and an unknown count gives 3.
  EXPECT_EQ(downloader.worker_count(), std::max(1u, std::thread::hardware_concurrency()) + 2);
  auto sink = std::make_shared<recording_sink>();
  // Ids are handed out from 1 in the order tasks are added, so the tenth task gets 10.
  for (uint32_t i = 1; i <= 10; ++i)
    EXPECT_EQ(downloader.AddBufferTask(sink, "cb" + std::to_string(i), nullptr,
                                       request_for(server.origin() + "/" + std::to_string(i))),
              i);
  // Reports arrive only while this thread pumps its messages.
  pump_until(*sink, 10);
  ASSERT_EQ(sink->reports.size(), 10u);
  std::set<uint32_t> ids;
  for (const report& r : sink->reports) {
    ids.insert(r.id);
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.body_or_path, "body of /" + std::to_string(r.id));
    EXPECT_EQ(r.user, "cb" + std::to_string(r.id));
    // Every completion runs on the thread that added the tasks, not on a worker.
    EXPECT_EQ(r.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_EQ(downloader.task_count(), 0u);  // reported tasks leave the table
}

TEST(Downloader, AFailedMemoryTaskAndA404TaskAreReportedAsTheyEnded) {
  http_test_server server([](const http_request_seen& seen) {
    if (seen.target() == "/broken") {
      // The reply promises 100 bytes but sends 3 and has reset set, so this transfer cannot finish
      // whole.
      http_reply_plan plan("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc");
      plan.reset = true;
      return plan;
    }
    return http_test_server::reply(404, "no such page");
  });
  CECHttpDownloader downloader(2);
  auto sink = std::make_shared<recording_sink>();
  const uint32_t broken =
      downloader.AddBufferTask(sink, "", nullptr, request_for(server.origin() + "/broken"));
  const uint32_t missing =
      downloader.AddBufferTask(sink, "", nullptr, request_for(server.origin() + "/missing"));
  pump_until(*sink, 2);
  ASSERT_EQ(sink->reports.size(), 2u);
  for (const report& r : sink->reports) {
    if (r.id == broken) {
      EXPECT_EQ(r.success, 0);
      EXPECT_TRUE(r.null_body);
      EXPECT_EQ(r.length, 0u);  // nothing of what arrived is handed on
    } else {
      EXPECT_EQ(r.id, missing);
      // A 404 still counts as success: the transfer finished, and both the status and the body are
      // handed on.
      EXPECT_EQ(r.success, 1);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body_or_path, "no such page");
    }
  }
}

TEST(Downloader, AFileTaskWritesItsFileAndProgressAddsUpToTheBody) {
  const std::string body(300000, 'z');
  http_test_server server(
      [&](const http_request_seen&) { return http_test_server::reply(200, body); });
  setlet_test::ScratchDir dir;
  const std::string file = dir.file("big.bin");
  CECHttpDownloader downloader(1);
  auto sink = std::make_shared<recording_sink>();
  const uint32_t id = downloader.AddFileTask(sink, setlet_test::windows_path(file), "user", nullptr,
                                             request_for(server.origin() + "/"));
  pump_until(*sink, 1);
  ASSERT_EQ(sink->reports.size(), 1u);
  EXPECT_EQ(sink->reports[0].id, id);
  EXPECT_TRUE(sink->reports[0].file);
  EXPECT_EQ(sink->reports[0].body_or_path, setlet_test::windows_path(file));
  EXPECT_EQ(read_host_file(file), body);
  EXPECT_GE(sink->progress_reports, 1);
  // The deltas summed over all progress calls equal the last received total, so no chunk is
  // counted twice or skipped.
  EXPECT_EQ(sink->progress_sum, sink->last_received);
}

TEST(Downloader, ATaskNobodyPumpsForRunsToItsEndAndIsNeverReported) {
  http_test_server server(
      [](const http_request_seen&) { return http_test_server::reply(200, "x"); });
  auto sink = std::make_shared<recording_sink>();
  // The downloader is created and destroyed on another thread. Its completions belong to that
  // thread, and that thread never pumps.
  std::thread owner([&] {
    CECHttpDownloader downloader(1);
    auto done = std::make_shared<os::download_event>();
    const uint32_t id =
        downloader.AddBufferTask(sink, "", done, request_for(server.origin() + "/"));
    // done is signalled at the end of the transfer without any pumping, and the task is then in
    // the kFinished state.
    EXPECT_TRUE(done->wait(20000));
    EXPECT_EQ(downloader.task_state(id), CECHttpDownloader::kFinished);
  });
  owner.join();
  platform::pump_messages();  // this thread's pump does not reach the other thread's window
  // The sink stays empty even after the owner thread and its downloader are gone.
  EXPECT_TRUE(sink->reports.empty());
}

TEST(Downloader, ManyTasksOfBothKindsAreEachReportedOnceAndEveryFileIsComplete) {
  constexpr int kTasks = 500;
  http_test_server server([](const http_request_seen& seen) {
    const int n = std::stoi(seen.target().substr(1));
    // Every seventh number starting at 3 (3, 10, 17, …) gets a promise of 5000 bytes with only 5
    // sent, and must be reported as a failure.
    if (n % 7 == 3) {
      http_reply_plan plan("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\nshort");
      plan.reset = true;
      return plan;
    }
    // The other bodies grow by 10 bytes per number and use a letter picked by the number. For
    // example, n = 4 gives 1040 'e' characters, so a body mixed up with another task's is caught.
    return http_test_server::reply(200,
                                   std::string(1000 + n * 10, static_cast<char>('a' + n % 26)));
  });
  setlet_test::ScratchDir dir;
  CECHttpDownloader downloader;
  auto sink = std::make_shared<recording_sink>();
  std::map<uint32_t, int> number_of;
  for (int n = 0; n < kTasks; ++n) {
    auto request = request_for(server.origin() + "/" + std::to_string(n));
    // Odd numbers become file tasks, each with its own file name; even numbers become memory
    // tasks.
    const uint32_t id =
        n % 2 ? downloader.AddFileTask(sink, setlet_test::windows_path(dir.file(std::to_string(n))),
                                       "", nullptr, request)
              : downloader.AddBufferTask(sink, "", nullptr, request);
    // Maps each id back to its number, since reports can arrive in any order.
    number_of[id] = n;
  }
  pump_until(*sink, kTasks);
  ASSERT_EQ(sink->reports.size(), static_cast<size_t>(kTasks));
  std::set<uint32_t> seen;
  for (const report& r : sink->reports) {
    // insert returns false in its second member for an id that was already seen.
    EXPECT_TRUE(seen.insert(r.id).second) << "reported twice: " << r.id;
    const int n = number_of.at(r.id);
    const std::string whole(1000 + n * 10, static_cast<char>('a' + n % 26));
    EXPECT_EQ(r.success, n % 7 == 3 ? 0 : 1) << n;
    // A failed task has no content to compare.
    if (n % 7 == 3) continue;
    if (r.file)
      EXPECT_EQ(read_host_file(dir.file(std::to_string(n))), whole) << n;
    else
      EXPECT_EQ(r.body_or_path, whole) << n;
  }
  EXPECT_EQ(downloader.task_count(), 0u);
}

}  // namespace
