// The emulated machine's window messages: one queue per thread, in posting order, holding
// messages for that thread's windows; a handler runs when its thread pumps.
#include "platform/message_window.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace {

struct queued_message {
  std::weak_ptr<message_window_state> window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

struct thread_queue {
  std::mutex lock;
  std::deque<queued_message> messages;
};

// The queue of each thread that has created a window (kept for the process's life: a thread
// id may be reused, and then its queue with it).
std::shared_ptr<thread_queue> queue_of(std::thread::id thread) {
  static std::mutex lock;
  static auto* queues = new std::map<std::thread::id, std::shared_ptr<thread_queue>>();
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<thread_queue>& queue = (*queues)[thread];
  if (!queue) queue = std::make_shared<thread_queue>();
  return queue;
}

}  // namespace

struct message_window_state {
  std::shared_ptr<thread_queue> queue;
  std::mutex lock;  // guards the handlers
  std::map<uint32_t, message_window::handler> handlers;
  std::atomic<bool> alive{true};
};

message_window::message_window(const std::string&)
    : state_(std::make_shared<message_window_state>()) {
  state_->queue = queue_of(std::this_thread::get_id());
}

message_window::~message_window() {
  state_->alive = false;
  std::lock_guard<std::mutex> hold(state_->queue->lock);
  auto& messages = state_->queue->messages;
  for (auto it = messages.begin(); it != messages.end();)
    it = it->window.lock() == state_ ? messages.erase(it) : it + 1;
}

bool message_window::created() const {
  return state_ != nullptr;
}

void message_window::on(uint32_t message, handler h) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->handlers[message] = std::move(h);
}

bool message_window::post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!state_->alive) return false;
  std::lock_guard<std::mutex> hold(state_->queue->lock);
  state_->queue->messages.push_back({state_, message, wparam, lparam});
  return true;
}

size_t pump_messages() {
  const std::shared_ptr<thread_queue> queue = queue_of(std::this_thread::get_id());
  size_t dispatched = 0;
  for (;;) {
    queued_message next;
    {
      std::lock_guard<std::mutex> hold(queue->lock);
      if (queue->messages.empty()) return dispatched;
      next = std::move(queue->messages.front());
      queue->messages.pop_front();
    }
    const std::shared_ptr<message_window_state> window = next.window.lock();
    if (!window || !window->alive) continue;
    message_window::handler h;
    {
      std::lock_guard<std::mutex> hold(window->lock);
      const auto found = window->handlers.find(next.message);
      if (found != window->handlers.end()) h = found->second;
    }
    ++dispatched;
    if (h) h(next.message, next.wparam, next.lparam);
  }
}

}  // namespace platform
