#include "app/update_offer.hpp"

#include <fmt/format.h>

#include "app/main_window.hpp"
#include "app/names.hpp"
#include "app/window_hides.hpp"
#include "parlune/shell/log.hpp"
#include "support/json_writer.hpp"

namespace parlune {

namespace {

constexpr std::size_t kMaxVersionArgumentBytes = 256;

// The reason as the main page names it.
std::string_view failure_name(InstallFailure reason) {
  switch (reason) {
    case InstallFailure::Download: return "download";
    case InstallFailure::Refused: return "refused";
    case InstallFailure::Write: return "write";
    case InstallFailure::Withdrawn: return "withdrawn";
    case InstallFailure::Changed: return "changed";
    case InstallFailure::Restart: return "restart";
    case InstallFailure::Other: break;
  }
  return "other";
}

void tell(const App& app, UpdateChange change) { app.state<UpdateState>().changes.notify(app, change); }

// Makes `info` the offer: stored, on the status-bar item, and sent to the main page, which is brought
// forward when `bring_forward` holds.
void offer_release(const App& app, const UpdateInfo& info, bool bring_forward) {
  app.state<UpdateState>().version.set(info.version);
  tell(app, {UpdateChange::Kind::Offered});
  // Without a main window there is nothing to bring forward; the tray shows the offer all the same.
  if (bring_forward) (void)show_main_window(app);
  // Nobody to tell when the main page cannot be reached; the next find sends it again.
  (void)app.emit_to(kMainWindow, events::kUpdateAvailable, update_info_json(info));
}

// The host no longer offers `version`: nothing is on offer any more.
void withdraw_offer(const App& app, const std::string& version) {
  auto& state = app.state<UpdateState>();
  if (state.version.get() == version) state.version.set(std::nullopt);
  tell(app, {UpdateChange::Kind::Withdrawn});
}

// Tells the user wherever they look: the listeners (the status-bar item) and the main page.
void report_install_failure(const App& app, const std::optional<std::string>& offered, const InstallError& error) {
  auto& state = app.state<UpdateState>();
  if (error.reason != InstallFailure::Withdrawn && error.reason != InstallFailure::Changed)
    state.failed_version.set(offered);
  tell(app, {UpdateChange::Kind::InstallFailed, error.reason});
  std::string payload = JsonObject{}
                            .add("version", offered)
                            .add("reason", failure_name(error.reason))
                            .add("detail", std::string_view(error.detail))
                            .text();
  if (auto sent = app.emit_to(kMainWindow, events::kUpdateInstallFailed, payload); !sent)
    log::failure("failed to emit {}: {}", events::kUpdateInstallFailed, sent.error().message);
}

rt::Task<void> update_check_pass(App app, bool first_pass) {
  auto found = co_await fetch_available_update(app);
  if (!found) {
    log::failure("update check failed: {}", found.error().message);
    co_return;
  }
  if (*found) offer_release(app, **found, first_pass);
}

// A restart takes the popup down with it: an answer being written, or waiting to be accepted, is let
// finish first, for as long as the user takes. It looks again at each hide of a small window.
rt::Task<void> wait_for_popup_to_close(App app) {
  const auto hides = app.state<WindowHides>().notice;
  for (;;) {
    const auto seen = hides->count();
    auto popup = app.window(kPopupWindow);
    if (!popup) co_return;
    auto visible = popup->is_visible();
    if (!visible || !*visible) co_return;
    (void)co_await rt::Notice::advanced_within(hides, seen, rt::kNoLimit);
  }
}

// The installation after the `installing` flag was taken: true when it restarted the application.
rt::Task<InstallResult<bool>> install_while_flagged(App app, std::optional<std::string> offered) {
  auto installer = ReleaseInstaller::build(app);
  if (!installer) co_return install_failure(InstallFailure::Other, installer.error().message);
  // The host is asked again: what it offers now is what can be installed.
  auto release = co_await installer->check();
  if (!release) co_return install_failure(InstallFailure::Download, release.error().message);
  if (!*release) {
    if (!offered) co_return false;
    withdraw_offer(app, *offered);
    co_return install_failure(InstallFailure::Withdrawn, fmt::format("the update host no longer offers {}", *offered));
  }
  if (offered && (*release)->version != *offered) {
    offer_release(app, UpdateInfo{(*release)->version, (*release)->current_version, (*release)->notes}, false);
    co_return install_failure(InstallFailure::Changed,
                   fmt::format("the update host now offers {} in place of {}", (*release)->version, *offered));
  }
  if (auto installed = co_await installer->download_and_install(std::move(**release)); !installed)
    co_return std::unexpected(std::move(installed.error()));
  co_await wait_for_popup_to_close(app);
  if (auto restarted = installer->restart(); !restarted)
    co_return install_failure(InstallFailure::Restart, restarted.error().message);
  co_return true;
}

}  // namespace

std::string update_info_json(const UpdateInfo& info) {
  return JsonObject{}
      .add("version", std::string_view(info.version))
      .add("currentVersion", std::string_view(info.current_version))
      .add("notes", info.notes)
      .text();
}

rt::Task<void> update_check_loop(App app, rt::Duration interval) {
  // An installation cut short (the program ended mid-write) left its temporary file behind.
  if (auto installer = ReleaseInstaller::build(app)) installer->remove_leftovers();
  for (bool first_pass = true;; first_pass = false) {
    co_await update_check_pass(app, first_pass);
    co_await rt::sleep(interval);
  }
}

rt::Task<shell::Result<std::optional<UpdateInfo>>> fetch_available_update(App app) {
  auto installer = ReleaseInstaller::build(app);
  if (!installer) co_return std::unexpected(installer.error());
  auto release = co_await installer->check();
  if (!release) co_return std::unexpected(release.error());
  if (!*release) co_return std::optional<UpdateInfo>{};
  co_return UpdateInfo{(*release)->version, (*release)->current_version, (*release)->notes};
}

rt::Task<shell::Result<void>> install_available_update(App app, std::optional<std::string> offered) {
  auto& state = app.state<UpdateState>();
  // The swap makes concurrent requests exclusive: only the one that turned the flag on installs.
  if (state.installing.exchange(true)) co_return shell::Result<void>{};
  if (!offered) offered = state.version.get();
  tell(app, {UpdateChange::Kind::InstallStarted});
  auto outcome = co_await install_while_flagged(app, offered);
  // On a desktop a restart never comes back; a back end that records it instead leaves the flag
  // and the menu as the replaced process would.
  if (outcome && *outcome) co_return shell::Result<void>{};
  state.installing.store(false);
  if (!outcome) report_install_failure(app, offered, outcome.error());
  tell(app, {UpdateChange::Kind::InstallEnded});
  if (!outcome) co_return shell::fail(outcome.error().detail);
  co_return shell::Result<void>{};
}

void install_update_from_tray(const App& app) {
  rt::spawn([](App app) -> rt::Task<void> {
    if (auto installed = co_await install_available_update(app); !installed)
      log::failure("update from tray failed: {}", installed.error().message);
  }(app));
}

rt::Task<CommandResult> check_for_update(App app, const Invocation&) {
  auto found = co_await fetch_available_update(std::move(app));
  if (!found) co_return answer_error(found.error());
  if (!*found) co_return answer_null();
  co_return update_info_json(**found);
}

rt::Task<CommandResult> install_update(App app, const Invocation& call) {
  auto offered = shell::arg_optional_string(call, "version");
  if (!offered) co_return answer_error(offered.error());
  if (*offered && (*offered)->size() > kMaxVersionArgumentBytes)
    co_return answer_error(shell::invalid_argument(call, "version", "too long"));
  auto installed = co_await install_available_update(std::move(app), std::move(*offered));
  if (!installed) co_return answer_error(installed.error());
  co_return answer_null();
}

}  // namespace parlune
