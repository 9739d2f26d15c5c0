// Message-only windows and the calling thread's message queue: any thread posts a message to a
// window, and the message is handed to the window's handler on the thread that created the
// window, only while that thread dispatches its messages (a message loop, a message box's
// modal loop, or `pump_messages`). A thread that never dispatches never runs a handler.
//
// On Windows these are real windows under HWND_MESSAGE and the thread's own message queue;
// the emulated machine keeps a queue per thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct message_window_state;

class message_window {
 public:
  // Called with the message number and its two parameters.
  using handler = std::function<void(uint32_t message, uintptr_t wparam, intptr_t lparam)>;

  // Creates the window for the calling thread, with a window class registered under
  // `class_prefix` followed by a number that makes it unique in the process. Messages for
  // which no handler is registered are dropped (the default window procedure's answer).
  explicit message_window(const std::string& class_prefix);
  // Destroys the window; messages still queued for it are dropped.
  ~message_window();
  message_window(const message_window&) = delete;
  message_window& operator=(const message_window&) = delete;

  bool created() const;
  // Registers the handler of `message` (before messages can arrive for it).
  void on(uint32_t message, handler h);
  // PostMessage: queues the message for the window's thread; any thread may call it. False
  // when the window is gone or the queue refuses it.
  bool post(uint32_t message, uintptr_t wparam, intptr_t lparam);

 private:
  std::shared_ptr<message_window_state> state_;
};

// Dispatches every message waiting for the calling thread's windows, messages posted while it
// runs included, and returns how many it handed to a window.
size_t pump_messages();

}  // namespace platform
