// Message-only windows (parent HWND_MESSAGE) whose window procedure finds the handlers through
// the window's user data; the thread's own message queue carries the messages.
#include "platform/message_window.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/win32/wide.h"

namespace platform {

// Shared by the message_window and its window procedure, which reaches it through GWLP_USERDATA.
// It is held by shared_ptr, so the raw pointer stored in the window stays valid as long as the
// message_window lives.
struct message_window_state {
  HWND window = nullptr;
  std::wstring class_name;
  std::mutex lock;  // guards the handlers
  std::map<uint32_t, message_window::handler> handlers;
};

namespace {

// The handler is copied out under the lock and called after the lock is released, so a handler can
// call on() for this window without blocking on the same mutex. Messages that arrive before the
// user data is set, such as those sent during CreateWindowExW, go to DefWindowProcW, as do
// messages that have no handler.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<message_window_state*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state) {
    message_window::handler h;
    {
      std::lock_guard<std::mutex> hold(state->lock);
      const auto found = state->handlers.find(message);
      if (found != state->handlers.end()) h = found->second;
    }
    if (h) {
      h(message, wparam, lparam);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

message_window::message_window(const std::string& class_prefix)
    : state_(std::make_shared<message_window_state>()) {
  // The counter is atomic, so two threads building windows at the same tick still get different
  // names. For example, prefix "x", tick 1000 and counter 3 give the class "x1000_3".
  static std::atomic<unsigned> counter{0};
  // The tick count and a counter: unique for every window of the process.
  state_->class_name = win32::wide_from_ansi(class_prefix) + std::to_wstring(GetTickCount()) +
                       L"_" + std::to_wstring(counter++);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = state_->class_name.c_str();
  // On failure the window stays null, so created() is false and post() refuses every message.
  if (!RegisterClassExW(&window_class)) return;
  state_->window = CreateWindowExW(0, state_->class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
  if (state_->window)
    SetWindowLongPtrW(state_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_.get()));
}

message_window::~message_window() {
  if (state_->window) {
    // The user data is cleared first, so messages sent while the window is destroyed fall through
    // to DefWindowProcW and never reach this state's handlers.
    SetWindowLongPtrW(state_->window, GWLP_USERDATA, 0);
    DestroyWindow(state_->window);
  }
  UnregisterClassW(state_->class_name.c_str(), GetModuleHandleW(nullptr));
}

bool message_window::created() const {
  return state_->window != nullptr;
}

void message_window::on(uint32_t message, handler h) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->handlers[message] = std::move(h);
}

// This is false when the window was never made or PostMessageW fails. The handler runs later, when
// the owning thread pumps its queue.
bool message_window::post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return state_->window && PostMessageW(state_->window, message, wparam, lparam);
}

// This drains the calling thread's queue without waiting. Thread messages (hwnd null) are
// dispatched but not counted.
size_t pump_messages() {
  size_t dispatched = 0;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    if (message.hwnd) ++dispatched;
  }
  return dispatched;
}

}  // namespace platform
