// Message boxes (MessageBoxA). On Windows the system shows them. The emulated machine has no
// desktop for them: the caption and text go to standard error and the box answers at once
// with its default button, or with the button the machine setting "message_box_answer" names
// (for tests and unattended runs).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Button sets (low 4 bits of the style) and default-button flags.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbCancelTryContinue = 0x6;
inline constexpr uint32_t kMbDefButton2 = 0x100;
inline constexpr uint32_t kMbDefButton3 = 0x200;

// Button ids returned.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdTryAgain = 10;
inline constexpr int kIdContinue = 11;

// Shows (reports) the box and returns the id of the button chosen.
int message_box(const std::string& text, const std::string& caption, uint32_t style);

}  // namespace platform
