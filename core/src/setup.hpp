#pragma once
// The setup step, run once on the main thread when the event loop starts: the launcher chord, the
// status-bar item, the main window's close handler, the popup and picker windows, and whether the
// main window starts shown.

#include <functional>
#include <string>
#include <vector>

#include "parlune/shell/app.hpp"

namespace parlune {

// Control+Shift+U, the chord that opens the picker on the selection.
inline constexpr shell::Chord LAUNCHER_CHORD{shell::modifiers::kControl | shell::modifiers::kShift,
                                             shell::letter_key_code('u')};

shell::Result<void> setup(const shell::App& app);

// True when any process argument, the program path included, is exactly "--mock-backend".
bool mock_backend_enabled();
bool mock_backend_enabled(const std::vector<std::string>& arguments);

// The process arguments from /proc/self/cmdline, the program path first.
std::vector<std::string> process_arguments();

// Where `mock_backend_enabled()` reads the arguments from (tests give their own); answers the source
// it replaces. An empty source means the process arguments.
using ArgumentSource = std::function<std::vector<std::string>()>;
ArgumentSource set_argument_source(ArgumentSource source);

// The main window starts hidden only when the launcher chord is registered, accessibility is
// granted, onboarding was finished and a user is signed in.
bool main_starts_hidden(const shell::App& app);

}  // namespace parlune
