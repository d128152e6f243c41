#pragma once
// The window that was in front when the selection was captured, where an accepted answer goes.

#include <optional>

#include "parlune/shell/app.hpp"
#include "support/state.hpp"

namespace parlune {

struct PreviousApp : Guarded<std::optional<shell::FrontWindow>> {};

PreviousApp& previous_app_state(const shell::App& app);

// Records the window in front, or none when no window is known to be in front (so that an answer is
// never pasted into a window an earlier capture saw); answers what it recorded.
std::optional<shell::FrontWindow> remember_front_app(const shell::App& app);

}  // namespace parlune
