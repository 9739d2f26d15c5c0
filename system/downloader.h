// The asynchronous downloader: transfers run on a pool of worker threads (processors + 2) and
// their progress and ends come back as window messages to the thread that created the
// downloader, where an event sink hears of them, only while that thread dispatches messages.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "system/request.h"

namespace os {

// What a sink hears of a task; each answer is ignored.
class IECHttpDownloadEvent {
 public:
  virtual ~IECHttpDownloadEvent() = default;
  virtual int OnProgress(uint32_t id, CHttpRequest* request, CHttpResponse* response,
                         const std::string& path, const std::string& user, uint64_t total,
                         uint64_t received, uint32_t delta) = 0;
  virtual int OnFileComplete(uint32_t id, int success, CHttpRequest* request,
                             CHttpResponse* response, const std::string& path,
                             const std::string& user) = 0;
  // `body` is null unless the task succeeded with a non-empty body.
  virtual int OnBufferComplete(uint32_t id, int success, CHttpRequest* request,
                               CHttpResponse* response, const char* body, size_t length,
                               const std::string& user) = 0;
};

// An event a task sets when it ends (reset when it is queued).
class download_event {
 public:
  void set();
  void reset();
  bool is_set();
  // True when set within `milliseconds`.
  bool wait(unsigned milliseconds);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

class CECHttpDownloader {
 public:
  // Task states.
  enum : int {
    kQueued = 2,
    kRunning = 3,
    kStopRequested = 4,
    kStopped = 5,
    kFinished = 7,
    kFailed = 8
  };
  // The window messages of a finished task (wParam: success, lParam: id) and of progress
  // (lParam: id).
  static constexpr uint32_t kTaskFinished = 1351;
  static constexpr uint32_t kTaskProgress = 1352;

  // A downloader whose messages go to the calling thread; `workers` 0 means processors + 2.
  explicit CECHttpDownloader(unsigned workers = 0);
  // Waits for the transfers that are running and drops the queued ones; must run on the
  // creating thread (it destroys that thread's window).
  ~CECHttpDownloader();
  CECHttpDownloader(const CECHttpDownloader&) = delete;
  CECHttpDownloader& operator=(const CECHttpDownloader&) = delete;

  // The process's downloader, made on the first call by the thread that makes it; it lasts
  // until the process ends.
  static CECHttpDownloader& Instance();

  // Both queue a task and return its id at once: ids start at 1 and are never reused.
  uint32_t AddFileTask(std::shared_ptr<IECHttpDownloadEvent> sink, const std::string& path,
                       const std::string& user, std::shared_ptr<download_event> event,
                       std::shared_ptr<CHttpRequest> request);
  uint32_t AddBufferTask(std::shared_ptr<IECHttpDownloadEvent> sink, const std::string& user,
                         std::shared_ptr<download_event> event,
                         std::shared_ptr<CHttpRequest> request);

  // A task's state, or 0 when it is not in the table (ended and reported).
  int task_state(uint32_t id);
  size_t task_count();
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

 private:
  struct task;
  struct progress_context;

  uint32_t add_task(std::shared_ptr<task> t);
  void work();
  void run(uint32_t id);
  static void on_progress(const CEasyCurl& curl, void* context);
  void on_finished(uintptr_t success, intptr_t id);
  void on_progress_message(intptr_t id);
  std::shared_ptr<task> find(uint32_t id);

  std::recursive_mutex lock_;  // the task table and the counter; held while a sink runs
  std::map<uint32_t, std::shared_ptr<task>> tasks_;
  uint32_t counter_ = 0;

  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<uint32_t> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  platform::message_window window_;
};

// A sink for an owner: the owner's three functions, called only while the owner is attached.
// The owner detaches before it goes, so that late reports do nothing.
template <class Owner>
class download_event_sink final : public IECHttpDownloadEvent {
 public:
  using file_complete = void (*)(Owner&, uint32_t, int, CHttpRequest*, CHttpResponse*,
                                 const std::string&, const std::string&);
  using buffer_complete = void (*)(Owner&, uint32_t, int, CHttpRequest*, CHttpResponse*,
                                   const char*, size_t, const std::string&);
  download_event_sink(Owner* owner, file_complete file, buffer_complete buffer)
      : owner_(owner), file_(file), buffer_(buffer) {}
  void detach() { owner_ = nullptr; }

  int OnProgress(uint32_t, CHttpRequest*, CHttpResponse*, const std::string&, const std::string&,
                 uint64_t, uint64_t, uint32_t) override {
    return -1;
  }
  int OnFileComplete(uint32_t id, int success, CHttpRequest* request, CHttpResponse* response,
                     const std::string& path, const std::string& user) override {
    if (!owner_ || !file_) return -1;
    file_(*owner_, id, success, request, response, path, user);
    return 0;
  }
  int OnBufferComplete(uint32_t id, int success, CHttpRequest* request, CHttpResponse* response,
                       const char* body, size_t length, const std::string& user) override {
    if (!owner_ || !buffer_) return -1;
    buffer_(*owner_, id, success, request, response, body, length, user);
    return 0;
  }

 private:
  Owner* owner_;
  file_complete file_;
  buffer_complete buffer_;
};

}  // namespace os
