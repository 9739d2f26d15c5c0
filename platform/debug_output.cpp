/*
 * Holds one process-wide debugger-output sink and the on/off flag for action tracing. Every text
 * goes to the installed sink, if any, and then to the backend's debugger.
 */
#include "platform/debug_output.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/backend.h"

namespace platform {
namespace {

std::mutex g_sink_lock;
std::shared_ptr<DebugSink> g_sink;
std::atomic<bool> g_trace{false};

}  // namespace

void output_debug_string(std::string_view text) {
  std::shared_ptr<DebugSink> sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_lock);
    // The copied pointer keeps the sink alive while it runs outside the lock, even if
    // set_debug_sink replaces it meanwhile.
    sink = g_sink;
  }
  if (sink && *sink) (*sink)(text);
  backend::send_to_debugger(text);
}

void set_action_trace(bool on) {
  g_trace = on;
}

bool action_trace_enabled() {
  return g_trace;
}

void trace_action(std::string_view text) {
  if (!g_trace) return;
  std::string line = "[trace] ";
  line += text;
  line += '\n';
  output_debug_string(line);
}

DebugSink set_debug_sink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_lock);
  DebugSink previous = g_sink ? *g_sink : DebugSink();
  g_sink = sink ? std::make_shared<DebugSink>(std::move(sink)) : nullptr;
  return previous;
}

}  // namespace platform
