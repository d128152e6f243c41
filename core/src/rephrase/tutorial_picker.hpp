#pragma once
// The tutorial's picker: opened on the tutorial's own sample at the pointer, in place of a capture.

#include "app/commands.hpp"

namespace parlune {

// Commands.
CommandResult tutorial_open_picker(const App& app, const Invocation& call);

}  // namespace parlune
