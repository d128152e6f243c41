#pragma once
// Accepting a result: onto the clipboard and pasted back into the application the text came from;
// or only copied, as HTML with a plain-text alternative.

#include <functional>
#include <optional>

#include "app/commands.hpp"
#include "rephrase/selections.hpp"

namespace parlune {

// The paste's outcome, sent back from the main thread.
using PasteOutcome = shell::Result<void>;
using PasteReply = rt::BoundedSender<PasteOutcome>;

// Where an answer goes: the window recorded at the capture, and for a terminal the selections it held
// before the answer was put on them.
struct PasteTarget {
  std::optional<shell::FrontWindow> window;
  std::optional<SavedSelections> saved;
};

// On the main thread: reactivates the recorded window, sends the paste keystroke and answers the
// outcome into `reply`. With no window recorded, or one that is gone, nothing is pasted anywhere.
void paste_into_previous_app(const App& app, const PasteTarget& target, PasteReply reply);

// How the paste reaches the main thread; the application's own hand-over unless a test gives one.
using MainHandOver = std::function<shell::Result<void>(const App&, std::move_only_function<void()>)>;

rt::Task<CommandResult> replace_selection_with(App app, std::string text, MainHandOver hand_over);

// Commands.
rt::Task<CommandResult> replace_selection(App app, Invocation& call);
CommandResult copy_result(const App& app, const Invocation& call);

}  // namespace parlune
