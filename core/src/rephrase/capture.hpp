#pragma once
// The capture: the global chords' handler, the copy of the selection out of the front application
// and the no-selection notice.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <atomic>

#include "parlune/shell/app.hpp"

namespace parlune {

struct ModeInfo;

// The two bounded waits of a capture: for the user's modifiers to come up, then for the copy to
// land on the clipboard. Each gives up after `limit`; the first looks every `poll_step`, the second
// wakes at the clipboard's change.
struct CaptureWaits {
  std::chrono::milliseconds limit{500};
  std::chrono::milliseconds poll_step{10};
};

// True while a capture runs. A chord pressed meanwhile is ignored, so that two captures never save
// and restore the clipboard across each other.
struct CaptureUnderWay {
  std::atomic<bool> running{false};
};

// Called by the global-shortcut facility for every registered chord, on the main thread.
void on_global_shortcut(const shell::App& app, shell::Chord chord, shell::ShortcutState state);

// On the main thread: checks the tutorial and sign-in gates, then starts the capture as a task on the
// run-time, which hands each step with the keys, the pointer or our windows back to the main thread,
// and asks for the window in front and waits for the clipboard off it. The task copies the selection
// the front window holds now, restores the clipboard and hands the text on: to the picker, or
// straight to a request in `quick_mode`. Every failure is handled inside.
void capture_selection(const shell::App& app, const ModeInfo* quick_mode, CaptureWaits waits = {});

// The notice in the interface locale ("pt-BR", "fr", "es" exactly; English otherwise).
std::string_view no_selection_notice_text(std::string_view locale);

shell::Result<void> show_no_selection_notice(const shell::App& app, std::uint64_t request_id,
                                             std::string_view message, double x, double y);

// A position in whole pixels, as a capture places its windows: each coordinate truncated toward zero
// and held within the signed 32-bit range, NaN as 0.
shell::LogicalPosition whole_pixels(shell::LogicalPosition position);

}  // namespace parlune
