#pragma once
// Open at login. The login-item facility holds the setting; the core keeps no copy and asks it afresh
// every time, so a change made outside the application shows at the next question.

#include <memory>

#include "app/commands.hpp"

namespace parlune {

// The login-item facility, or an error when this desktop has none.
shell::Result<std::shared_ptr<shell::LoginItem>> login_item(const App& app);

// Commands.
rt::Task<CommandResult> set_autostart(App app, const Invocation& call);
rt::Task<CommandResult> autostart_enabled(App app, const Invocation& call);

}  // namespace parlune
