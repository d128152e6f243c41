#pragma once
// Open at login. The login-item facility holds the setting; the core keeps no copy and asks it afresh
// every time, so a change made outside the application shows at the next question.

#include "app/commands.hpp"

namespace parlune {

// Commands.
rt::Task<CommandResult> set_autostart(App app, const Invocation& call);
rt::Task<CommandResult> autostart_enabled(App app, const Invocation& call);

}  // namespace parlune
