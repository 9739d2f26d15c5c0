/*
 * Stands in for a modal message box without showing one. The low four bits of the style choose the
 * buttons, and bits 8 to 11 choose the default. An answer scripted in the machine settings wins
 * when it names one of those buttons. The text goes to stderr, and the thread's waiting window
 * messages are dispatched before the answer returns.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/machine.h"
#include "platform/message_window.h"
#include "platform/text.h"

namespace platform {
namespace {

std::vector<int> buttons_of(uint32_t style) {
  // Any value not listed, including OK's own, gives a single OK button.
  switch (style & 0xF) {
    case kMbOkCancel:
      return {kIdOk, kIdCancel};
    case kMbAbortRetryIgnore:
      return {kIdAbort, kIdRetry, kIdIgnore};
    case kMbYesNoCancel:
      return {kIdYes, kIdNo, kIdCancel};
    case kMbYesNo:
      return {kIdYes, kIdNo};
    case kMbRetryCancel:
      return {kIdRetry, kIdCancel};
    case kMbCancelTryContinue:
      return {kIdCancel, kIdTryAgain, kIdContinue};
    default:
      return {kIdOk};
  }
}

int button_from_name(std::string_view name) {
  static const struct {
    const char* name;
    int id;
  } kNames[] = {{"ok", kIdOk},       {"cancel", kIdCancel},     {"abort", kIdAbort},
                {"retry", kIdRetry}, {"ignore", kIdIgnore},     {"yes", kIdYes},
                {"no", kIdNo},       {"tryagain", kIdTryAgain}, {"continue", kIdContinue}};
  for (const auto& entry : kNames)
    if (iequals_ascii(name, entry.name)) return entry.id;
  const std::string text(name);
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  // A name is matched ignoring ASCII case; otherwise the whole text must be a decimal number. So
  // "Retry" gives the retry id, "7" gives 7, and "7x" or "" give 0.
  return (!text.empty() && *end == '\0') ? static_cast<int>(number) : 0;
}

}  // namespace

int message_box(const std::string& text, const std::string& caption, uint32_t style) {
  const std::vector<int> buttons = buttons_of(style);
  // Bits 8 to 11 give the default button's index: 1 picks the second button, and an index past the
  // last button falls back to the first.
  size_t default_index = (style >> 8) & 0xF;
  if (default_index >= buttons.size()) default_index = 0;
  int answer = buttons[default_index];
  const int scripted = button_from_name(trim(current_machine_settings().message_box_answer));
  // A scripted id that is not among this box's buttons leaves the default answer in place.
  for (int id : buttons)
    if (id == scripted) answer = id;
  std::fprintf(stderr, "[%s] %s\n", caption.empty() ? "Error" : caption.c_str(), text.c_str());
  std::fflush(stderr);
  // A box's modal loop dispatches the thread's window messages while it is shown; this one
  // answers at once, so it dispatches what is waiting.
  pump_messages();
  return answer;
}

}  // namespace platform
