#include "rephrase/auth.hpp"

#include "app/main_window.hpp"
#include "app/names.hpp"
#include "rephrase/popup_events.hpp"
#include "support/files.hpp"

namespace parlune {

std::optional<std::string> current_auth_token(const App& app) { return app.state<AuthToken>().get(); }

void store_auth_token(const App& app, std::string token) {
  app.state<AuthToken>().set(std::move(token));
  write_marker(kSignedInMarker);
}

void clear_auth_token(const App& app) {
  app.state<AuthToken>().set(std::nullopt);
  remove_marker(kSignedInMarker);
  (void)emit_to_main(app, events::kSignedOut);
}

void prompt_sign_in(const App& app) {
  navigate(app, "account", "signin_required");
  if (auto popup = app.window(kPopupWindow)) (void)popup->hide();
}

shell::Result<void> emit_to_main(const App& app, std::string_view event) {
  return app.emit_to(kMainWindow, event, "null");
}

rt::Task<void> token_refresh_loop(App app, rt::Duration period) {
  const auto changed = app.state<AuthToken>().changed();
  for (;;) {
    const auto seen = changed->count();
    if (!current_auth_token(app)) {
      // Signed out: nothing to refresh, and no reason to wake until a token comes.
      (void)co_await rt::Notice::advanced_within(changed, seen, rt::kNoLimit);
      continue;
    }
    co_await rt::sleep(period);
    if (current_auth_token(app)) (void)emit_to_main(app, events::kRefreshRequest);
  }
}

CommandResult refresh_auth_token_command(const App& app, const Invocation& call) {
  auto token = shell::arg_string(call, "token");
  if (!token) return answer_error(token.error());
  store_auth_token(app, std::move(*token));
  return answer_null();
}

CommandResult clear_auth_token_command(const App& app, const Invocation&) {
  clear_auth_token(app);
  return answer_null();
}

CommandResult resolve_force_refresh_command(const App& app, const Invocation& call) {
  auto refresh_id = shell::arg_u64(call, "requestId");
  if (!refresh_id) return answer_error(refresh_id.error());
  auto token = shell::arg_optional_string(call, "token");
  if (!token) return answer_error(token.error());

  // The token is stored before the waiting task hears of it: a task that is answered first could
  // otherwise retry, be refused again and sign out before this store, leaving a refused token behind.
  // The two locks are never held together; the send under the table's lock never waits.
  if (*token) store_auth_token(app, **token);
  app.state<PendingRefreshes>().with([&](auto& pending) {
    auto entry = pending.find(*refresh_id);
    if (entry == pending.end()) return;
    auto sender = std::move(entry->second);
    pending.erase(entry);
    (void)sender.send(std::move(*token));
  });
  return answer_null();
}

}  // namespace parlune
