#pragma once
// Accepting a result: onto the clipboard and pasted back into the application the text came from;
// or only copied, as HTML with a plain-text alternative.

#include <optional>

#include "app/commands.hpp"
#include "rephrase/selections.hpp"

namespace parlune {

using PasteOutcome = shell::Result<void>;

// Where an answer goes: the window recorded at the capture, and where Shift+Insert pastes the
// selections it held before the answer was put on them.
struct PasteTarget {
  std::optional<shell::FrontWindow> window;
  std::optional<SavedSelections> saved;
};

// Commands. The paste runs on the run-time and hands each platform step to the main thread: it brings
// the recorded window back to the front (waiting until it is there, when it was not) and sends the
// paste keystroke. An editor that takes requests pastes by itself instead, over its selection or at
// its cursor, and with no selection and not inserting takes nothing. With no window recorded, or one
// that is gone, nothing is pasted anywhere.
rt::Task<CommandResult> replace_selection(App app, Invocation& call);
CommandResult copy_result(const App& app, const Invocation& call);

}  // namespace parlune
