#pragma once
// Start-up's assembly: the facilities, the managed state and the command dispatcher, registered with
// the builder in their fixed order.

#include "app/commands.hpp"
#include "app/launch_options.hpp"
#include "parlune/shell/app.hpp"

namespace parlune {

// The application's commands.
const CommandTable& command_table();

// Registers the six facilities, then the fourteen managed-state objects, then the dispatcher, the setup
// step and what a second start of the application does.
void assemble(shell::Builder& builder, LaunchOptions options = {});

}  // namespace parlune
