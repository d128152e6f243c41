#pragma once
// The two global chords: the launcher chord, which opens the picker on the selection, and the quick
// chord, which runs the saved action without it; whether each is registered right now, and the
// command that reports the launcher chord's registration to the pages.

#include <atomic>

#include "app/commands.hpp"
#include "parlune/shell/app.hpp"
#include "support/state.hpp"

namespace parlune {

// Control+Shift+U.
inline constexpr shell::Chord kLauncherChord{shell::modifiers::kControl | shell::modifiers::kShift,
                                             shell::letter_key_code('u')};

// Control+Shift+R.
inline constexpr shell::Chord kQuickChord{shell::modifiers::kControl | shell::modifiers::kShift,
                                          shell::letter_key_code('r')};

// Whether the launcher chord was registered at setup.
struct ShortcutRegistered : Guarded<bool> {};

// Whether the quick chord is registered right now; changed by atomic exchange.
struct QuickRegistered {
  std::atomic<bool> registered{false};
};

QuickRegistered& quick_registered_state(const App& app);
ShortcutRegistered& shortcut_registered_state(const App& app);

// Command: whether the launcher chord is registered.
CommandResult shortcut_registered_command(const App& app, const Invocation& call);

}  // namespace parlune
