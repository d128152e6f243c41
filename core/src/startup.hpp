#pragma once
// Start-up's assembly: the facilities, the managed state and the command dispatcher, registered with
// the builder in their fixed order.

#include "commands.hpp"
#include "parlune/shell/app.hpp"

namespace parlune {

// The application's commands.
const CommandTable& command_table();

// Registers the six facilities, then the ten managed-state objects, then the dispatcher.
void assemble(shell::Builder& builder);

}  // namespace parlune
