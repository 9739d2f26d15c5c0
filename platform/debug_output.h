// The debugger output channel (the role OutputDebugStringA plays on Windows).
#pragma once

#include <functional>
#include <string_view>

namespace platform {

using DebugSink = std::function<void(std::string_view text)>;

// Sends one text to the debugger output. With no sink installed the text goes nowhere,
// as on a Windows machine with no debugger attached.
void output_debug_string(std::string_view text);

// Action tracing: when on, the platform layer reports what it does on the user's behalf
// (requests with their status, program starts and opens with their result codes, registry
// reads) as debugger-output lines starting "[trace] ". Off by default.
void set_action_trace(bool on);
bool action_trace_enabled();
// Sends "[trace] " + `text` + "\n" when tracing is on.
void trace_action(std::string_view text);

// Makes standard output and standard error take bytes as they are: no line-end translation
// on consoles that would otherwise turn "\n" into "\r\n".
void use_binary_standard_streams();

// Installs the receiver of debugger output for the whole process; an empty sink removes it.
// Returns the previous sink.
DebugSink set_debug_sink(DebugSink sink);

}  // namespace platform
