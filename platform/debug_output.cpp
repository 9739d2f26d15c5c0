#include "platform/debug_output.h"

#include <memory>
#include <mutex>

namespace platform {
namespace {

std::mutex g_sink_lock;
std::shared_ptr<DebugSink> g_sink;

}  // namespace

void output_debug_string(std::string_view text) {
  std::shared_ptr<DebugSink> sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_lock);
    sink = g_sink;
  }
  if (sink && *sink) (*sink)(text);
}

DebugSink set_debug_sink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_lock);
  DebugSink previous = g_sink ? *g_sink : DebugSink();
  g_sink = sink ? std::make_shared<DebugSink>(std::move(sink)) : nullptr;
  return previous;
}

}  // namespace platform
