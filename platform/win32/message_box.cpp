// Message boxes of the system.
#include "platform/message_box.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

int message_box(const std::string& text, const std::string& caption, uint32_t style) {
  const std::wstring wide_text = win32::wide_from_ansi(text);
  const std::wstring wide_caption = win32::wide_from_ansi(caption);
  // No caption gives the system's own ("Error").
  return MessageBoxW(nullptr, wide_text.c_str(), caption.empty() ? nullptr : wide_caption.c_str(),
                     style);
}

}  // namespace platform
