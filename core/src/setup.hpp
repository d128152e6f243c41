#pragma once
// The setup step, run once on the main thread when the event loop starts: the launcher chord, the
// status-bar item, the main window's close handler, the popup and picker windows, and whether the
// main window starts shown.

#include "parlune/shell/app.hpp"

namespace parlune {

shell::Result<void> setup(const shell::App& app);

// The main window starts hidden only when the launcher chord is registered, accessibility is
// granted, onboarding was finished and a user is signed in.
bool main_starts_hidden(const shell::App& app);

}  // namespace parlune
