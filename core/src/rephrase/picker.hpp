#pragma once
// The capture that waits for the picker's answer: opening the picker, the choice and the dismissal.

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/names.hpp"
#include "support/state.hpp"

namespace parlune {

struct Pick {
  std::string text;
  std::uint64_t request_id = 0;
  double x = 0;  // the capture point, top-left origin
  double y = 0;
  bool tutorial = false;
};

struct PendingPick : Guarded<std::optional<Pick>> {};

inline constexpr double kPickerWidth = 300;
inline constexpr double kPickerHeight = 138;

// The picker window, made as a small window (see popup.hpp).
shell::Result<void> create_picker_window(const App& app);

PendingPick& pending_pick_state(const App& app);

// Stores the pick (replacing any earlier one), shows the picker at the capture point, hides the
// popup and tells the picker page with `picker:show`.
shell::Result<void> open_picker(const App& app, std::uint64_t request_id, std::string text, bool tutorial,
                                double x, double y);

// The `picker:show` payload: the request identifier, then `quickShortcut` only when it is wanted.
std::string picker_show_payload(const App& app, std::uint64_t request_id, bool tutorial);

// Takes the pending pick when its identifier is `request_id`; otherwise leaves it and fails with
// "this pick is no longer current".
shell::Result<Pick> take_pending_pick(const App& app, std::uint64_t request_id);

// Tells the backend that the user closed the picker; failures are only logged.
rt::Task<void> report_picker_dismissal(std::optional<std::string> token, std::string base_url);

// Commands.
CommandResult choose_action(const App& app, const Invocation& call);
CommandResult dismiss_picker(const App& app, const Invocation& call);

}  // namespace parlune
