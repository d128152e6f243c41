#pragma once
// The quick chord, which runs its saved action without the picker: the saved mode, the sync that
// registers or releases the chord, and the record that the commands and `picker:show` carry.

#include <atomic>
#include <optional>
#include <string>

#include "commands.hpp"
#include "request.hpp"
#include "shortcut.hpp"

namespace parlune {

// Whether the quick chord is registered right now; changed by atomic exchange.
struct QuickRegistered {
  std::atomic<bool> registered{false};
};

// Control+Shift+R.
inline constexpr shell::Chord QUICK_CHORD{shell::modifiers::kControl | shell::modifiers::kShift,
                                          shell::letter_key_code('r')};

inline constexpr std::string_view QUICK_SHORTCUT_FILE = "quick-shortcut";

QuickRegistered& quick_registered_state(const App& app);
ShortcutRegistered& shortcut_registered_state(const App& app);

// The mode saved in the `quick-shortcut` file, read afresh; none when there is no valid one.
std::optional<ModeInfo> read_saved_quick_mode();

// `QuickShortcutInfo`: {"mode":<saved mode or null>,"registered":<flag>,"keys":["Ctrl","Shift","R"]}.
std::string quick_shortcut_info(const App& app);

// Registers the chord while a mode is saved and releases it when none is, keeping the flag in step.
shell::Result<void> sync_quick_shortcut(const App& app);

// Commands.
CommandResult get_quick_shortcut(const App& app, const Invocation& call);
CommandResult set_quick_shortcut(const App& app, const Invocation& call);

}  // namespace parlune
