#include "app/main_window.hpp"

#include "app/names.hpp"
#include "parlune/shell/log.hpp"
#include "support/json_writer.hpp"
#include "support/state.hpp"

namespace parlune {

namespace {

// Window and policy operations report their failure here and the caller goes on with its next step.
void log_failure(std::string_view what, const shell::Result<void>& outcome) {
  if (!outcome) log::failure("failed to {}: {}", what, outcome.error().message);
}

}  // namespace

std::optional<shell::Window> show_main_window(const shell::App& app) {
  auto window = app.window(kMainWindow);
  if (!window) return std::nullopt;
  // Only the call whose exchange flips the flag asks for the policy, so each switch happens once.
  if (!app.state<ActivationRegular>().regular.exchange(true))
    log_failure("set activation policy", app.set_main_window_listing(shell::MainWindowListing::Listed));
  log_failure("unminimize", window->unminimize());
  log_failure("show", window->show());
  log_failure("focus", window->set_focus());
  return window;
}

void hide_main_window(const shell::App& app) {
  if (auto window = app.window(kMainWindow)) {
    log_failure("hide", window->hide());
    log_failure("emit main:hidden", app.emit(events::kMainHidden, "null"));
  }
  if (app.state<ActivationRegular>().regular.exchange(false))
    log_failure("set activation policy", app.set_main_window_listing(shell::MainWindowListing::Unlisted));
}

void on_main_window_event(const shell::App& app, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  hide_main_window(app);
}

void navigate(const shell::App& app, std::string_view page, std::optional<std::string_view> reason) {
  if (!show_main_window(app)) return;
  JsonObject payload;
  payload.add("page", page);
  if (reason)
    payload.add("reason", *reason);
  else
    payload.add_null("reason");
  if (auto emitted = app.emit(events::kNavigate, payload.text()); !emitted)
    log::failure("failed to emit app:navigate: {}", emitted.error().message);
}

}  // namespace parlune
