#pragma once
// The quick chord's saved action: the saved mode, the sync that registers or releases the chord, and
// the record that the commands and `picker:show` carry.

#include <optional>
#include <string>

#include "app/commands.hpp"
#include "rephrase/chords.hpp"
#include "rephrase/modes.hpp"

namespace parlune {

// The mode saved in the `quick-shortcut` file, read afresh; none when there is no valid one, an
// error when the file cannot be read.
shell::Result<std::optional<ModeInfo>> read_saved_quick_mode();

// `QuickShortcutInfo`: {"mode":<saved mode or null>,"registered":<flag>,"keys":["Ctrl","Shift","R"]};
// an error when the saved mode cannot be read.
shell::Result<std::string> quick_shortcut_info(const App& app);
// The same for a saved mode already read.
std::string quick_shortcut_info(const App& app, const std::optional<ModeInfo>& mode);

// Registers the chord while a mode is saved and releases it when none is, keeping the flag in step;
// a saved mode that cannot be read changes nothing and is the error.
shell::Result<void> sync_quick_shortcut(const App& app);

// Commands.
CommandResult get_quick_shortcut(const App& app, const Invocation& call);
CommandResult set_quick_shortcut(const App& app, const Invocation& call);

}  // namespace parlune
