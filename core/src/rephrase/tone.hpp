#pragma once
// The tone commands: reading the saved tone, and re-running the current request in a newly chosen one.

#include "app/commands.hpp"

namespace parlune {

// Commands.
CommandResult get_tone(const App& app, const Invocation& call);
CommandResult apply_tone(const App& app, const Invocation& call);

}  // namespace parlune
