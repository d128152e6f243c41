#pragma once
// The two global chords: the launcher chord, which opens the picker on the selection, and the quick
// chord, which runs the saved action without it; whether each is registered right now, and the
// commands with which the pages read and retry the launcher chord's registration.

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

// Whether the launcher chord is registered: set at setup, and to true by a successful retry.
struct ShortcutRegistered : Guarded<bool> {};

// Whether the quick chord is registered right now; changed by atomic exchange.
struct QuickRegistered {
  std::atomic<bool> registered{false};
};

QuickRegistered& quick_registered_state(const App& app);
ShortcutRegistered& shortcut_registered_state(const App& app);

// Commands: whether the launcher chord is registered, and registering it again after a conflict.
CommandResult shortcut_registered_command(const App& app, const Invocation& call);
CommandResult retry_register_shortcut(const App& app, const Invocation& call);

}  // namespace parlune
