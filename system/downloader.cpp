/*
 * Runs HTTP transfers on worker threads and reports their progress and completion back on the
 * thread that owns the message window. AddFileTask and AddBufferTask store a task in the id-keyed
 * table under lock_ and push its id onto the queue under queue_lock_. A worker pops the id, runs
 * the transfer without holding lock_, stores the result and state, sets the task's event and posts
 * kTaskFinished. Progress callbacks post at most one kTaskProgress message per task at a time. The
 * window handlers call the sink, and the finish handler then erases the task.
 */
#include "system/downloader.h"

#include <chrono>

namespace os {

// set_ stays true until reset, so a wait that starts after the set returns at once.
void download_event::set() {
  std::lock_guard<std::mutex> hold(lock_);
  set_ = true;
  changed_.notify_all();
}

// Nothing is notified here: waiters wake only on set or on their timeout.
void download_event::reset() {
  std::lock_guard<std::mutex> hold(lock_);
  set_ = false;
}

bool download_event::is_set() {
  std::lock_guard<std::mutex> hold(lock_);
  return set_;
}

// The predicate form swallows spurious wakeups and returns true at once for an already-set event;
// false means the timeout passed with the event still clear.
bool download_event::wait(unsigned milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return set_; });
}

// Tasks are shared between the table, a running worker and the window handlers, so a handler or
// worker keeps its copy alive even after the entry is erased; state is read and written under
// lock_.
struct CECHttpDownloader::task {
  int state = kQueued;
  std::shared_ptr<CHttpRequest> request;
  std::shared_ptr<CHttpResponse> response;
  std::string path;  // empty for a memory task
  std::string body;
  std::shared_ptr<IECHttpDownloadEvent> sink;
  std::string user;
  std::shared_ptr<download_event> event;
  // Progress: the latest counts, those last reported, and whether a report is on its way
  // (one message at a time, however often the transfer reports).
  uint64_t total = 0;
  uint64_t received = 0;
  uint64_t last_received = 0;
  bool progress_posted = false;
};

// Lives on run's stack for the length of the transfer; it carries the id rather than a task
// pointer, so each callback finds the task through the table.
struct CECHttpDownloader::progress_context {
  CECHttpDownloader* downloader;
  uint32_t id;
};

// The handlers are registered before any worker exists. Worker count example: 4 processors give 6
// workers, and a hardware_concurrency of 0 gives 3.
CECHttpDownloader::CECHttpDownloader(unsigned workers) : window_("QTarnAppbayMsgDelegateWnd") {
  window_.on(kTaskFinished,
             [this](uint32_t, uintptr_t wparam, intptr_t lparam) { on_finished(wparam, lparam); });
  window_.on(kTaskProgress,
             [this](uint32_t, uintptr_t, intptr_t lparam) { on_progress_message(lparam); });
  if (workers == 0) {
    const unsigned processors = std::thread::hardware_concurrency();
    workers = (processors ? processors : 1) + 2;
  }
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

// Clearing the queue makes idle workers return; a worker inside run finishes its transfer before
// join returns. Dropped ids stay in tasks_.
CECHttpDownloader::~CECHttpDownloader() {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    stopping_ = true;
    queue_.clear();
  }
  queue_changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

CECHttpDownloader& CECHttpDownloader::Instance() {
  // Never destroyed: its workers may be inside a transfer when the process ends.
  static CECHttpDownloader* const downloader = new CECHttpDownloader();
  return *downloader;
}

// The event is reset before the id is queued, so the worker's set cannot be undone by this reset.
// The table entry goes in before the id is queued, so a worker popping the id always finds it. The
// pre-increment makes the first id 1.
uint32_t CECHttpDownloader::add_task(std::shared_ptr<task> t) {
  if (t->event) t->event->reset();
  uint32_t id;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    id = ++counter_;
    tasks_[id] = std::move(t);
  }
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.push_back(id);
  }
  queue_changed_.notify_one();
  return id;
}

// The path decides the kind: run and on_finished treat an empty path as a memory task.
uint32_t CECHttpDownloader::AddFileTask(std::shared_ptr<IECHttpDownloadEvent> sink,
                                        const std::string& path, const std::string& user,
                                        std::shared_ptr<download_event> event,
                                        std::shared_ptr<CHttpRequest> request) {
  auto t = std::make_shared<task>();
  t->sink = std::move(sink);
  t->path = path;
  t->user = user;
  t->event = std::move(event);
  t->request = std::move(request);
  return add_task(std::move(t));
}

uint32_t CECHttpDownloader::AddBufferTask(std::shared_ptr<IECHttpDownloadEvent> sink,
                                          const std::string& user,
                                          std::shared_ptr<download_event> event,
                                          std::shared_ptr<CHttpRequest> request) {
  auto t = std::make_shared<task>();
  t->sink = std::move(sink);
  t->user = user;
  t->event = std::move(event);
  t->request = std::move(request);
  return add_task(std::move(t));
}

// Returns a copy of the shared pointer, so the caller keeps the task after the lock is released.
std::shared_ptr<CECHttpDownloader::task> CECHttpDownloader::find(uint32_t id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto found = tasks_.find(id);
  return found == tasks_.end() ? nullptr : found->second;
}

// 0 is not one of the task states, so it can only mean absent.
int CECHttpDownloader::task_state(uint32_t id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto found = tasks_.find(id);
  return found == tasks_.end() ? 0 : found->second->state;
}

size_t CECHttpDownloader::task_count() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return tasks_.size();
}

void CECHttpDownloader::work() {
  for (;;) {
    uint32_t id;
    {
      std::unique_lock<std::mutex> hold(queue_lock_);
      // stopping_ is checked before the queue, so shutdown leaves any remaining ids unrun.
      queue_changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      id = queue_.front();
      queue_.pop_front();
    }
    run(id);
  }
}

// A missing task or request returns without setting the event or posting anything.
void CECHttpDownloader::run(uint32_t id) {
  const std::shared_ptr<task> t = find(id);
  if (!t || !t->request) return;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    t->state = kRunning;
  }
  progress_context context{this, id};
  std::shared_ptr<CHttpResponse> response;
  std::string body;
  // lock_ is not held during the transfer, so on_progress can take it and the window thread is not
  // blocked meanwhile.
  const bool success =
      t->path.empty() ? TransferToBuffer(*t->request, &body, &on_progress, &context, &response)
                      : TransferToFile(*t->request, t->path, &on_progress, &context, &response);
  // A failure while the state is kStopRequested counts as a stop: the task becomes kStopped and no
  // finish message is posted, so the sink never hears of it.
  bool notify = true;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    t->response = std::move(response);
    t->body = std::move(body);
    if (success) {
      t->state = kFinished;
    } else if (t->state == kStopRequested) {
      t->state = kStopped;
      notify = false;
    } else {
      t->state = kFailed;
    }
  }
  // The event is set after the final state is stored, so a waiter that then calls task_state sees
  // it.
  if (t->event) t->event->set();
  if (notify) window_.post(kTaskFinished, success ? 1 : 0, static_cast<intptr_t>(id));
}

// Runs on a worker thread. The counts are stored on every call, but a message is posted only when
// none is pending and the received count has moved. If the post fails, the flag stays false and a
// later callback tries again.
void CECHttpDownloader::on_progress(const CEasyCurl& curl, void* context) {
  const auto* c = static_cast<const progress_context*>(context);
  CECHttpDownloader& self = *c->downloader;
  std::lock_guard<std::recursive_mutex> hold(self.lock_);
  const auto found = self.tasks_.find(c->id);
  if (found == self.tasks_.end()) return;
  task& t = *found->second;
  t.total = curl.total();
  t.received = curl.received();
  if (t.progress_posted || t.received == t.last_received) return;
  t.progress_posted = self.window_.post(kTaskProgress, 0, static_cast<intptr_t>(c->id));
}

// Runs on the window thread. lock_ is recursive and held while the sink runs, so the sink may add
// tasks or query states on this thread, while workers finishing other tasks wait.
void CECHttpDownloader::on_finished(uintptr_t success, intptr_t id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto found = tasks_.find(static_cast<uint32_t>(id));
  if (found == tasks_.end()) return;
  const std::shared_ptr<task> t = found->second;
  if (t->sink) {
    if (!t->path.empty()) {
      t->sink->OnFileComplete(found->first, static_cast<int>(success), t->request.get(),
                              t->response.get(), t->path, t->user);
    } else {
      const char* body = success && !t->body.empty() ? t->body.data() : nullptr;
      t->sink->OnBufferComplete(found->first, static_cast<int>(success), t->request.get(),
                                t->response.get(), body, t->body.size(), t->user);
    }
  }
  // The sink may have added tasks: look the id up again rather than keep the iterator.
  tasks_.erase(static_cast<uint32_t>(id));
}

// The flag is cleared first so the next callback can post again. delta is taken modulo 2^32:
// received 0x100000100 and last_received 0xFFFFFF00 give 0x100 - 0xFFFFFF00 = 0x200, the true 512.
void CECHttpDownloader::on_progress_message(intptr_t id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto found = tasks_.find(static_cast<uint32_t>(id));
  if (found == tasks_.end()) return;
  const std::shared_ptr<task> t = found->second;
  t->progress_posted = false;
  const uint32_t delta =
      static_cast<uint32_t>(t->received) - static_cast<uint32_t>(t->last_received);
  t->last_received = t->received;
  if (t->sink)
    t->sink->OnProgress(found->first, t->request.get(), t->response.get(), t->path, t->user,
                        t->total, t->received, delta);
}

}  // namespace os
