/*
 * Backs the two open-at-login commands: each gets the facility through login_item, turns a bad
 * argument, a missing facility or a failed facility call into an error answer, and otherwise
 * answers null after a change or the facility's current boolean.
 */
#include "app/autostart.hpp"

namespace parlune {

shell::Result<std::shared_ptr<shell::LoginItem>> login_item(const App& app) {
  auto item = app.facility<shell::LoginItem>();
  if (!item) return shell::fail("the login-item facility is not available");
  return item;
}

rt::Task<CommandResult> set_autostart(App app, const Invocation& call) {
  auto enabled = shell::arg_bool(call, "enabled");
  if (!enabled) co_return answer_error(enabled.error());
  auto item = login_item(app);
  if (!item) co_return answer_error(item.error());
  // The argument picks enable or disable, and nothing is read back, so success answers null
  // whatever the state was before.
  auto changed = *enabled ? (*item)->enable() : (*item)->disable();
  if (!changed) co_return answer_error(changed.error());
  co_return answer_null();
}

rt::Task<CommandResult> autostart_enabled(App app, const Invocation&) {
  auto item = login_item(app);
  if (!item) co_return answer_error(item.error());
  auto enabled = (*item)->is_enabled();
  if (!enabled) co_return answer_error(enabled.error());
  co_return answer_bool(*enabled);
}

}  // namespace parlune
