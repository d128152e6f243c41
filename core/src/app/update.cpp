#include "app/update.hpp"

#include <fmt/format.h>

#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/names.hpp"
#include "app/tray.hpp"
#include "app/updater.hpp"
#include "support/json_writer.hpp"

namespace parlune {

namespace {

std::string_view update_tooltip(std::string_view locale) {
  if (locale == "pt-BR") return "Atualização disponível";
  if (locale == "fr") return "Mise à jour disponible";
  if (locale == "es") return "Actualización disponible";
  return "Update available";
}

void show_update_on_tray(const App& app) {
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) return;
  if (auto icon = shell::Image::from_png(tray_update_icon_png()); !icon) {
    fmt::print(stderr, "failed to decode update tray icon: {}\n", icon.error().message);
  } else {
    if (auto set = tray->set_icon(std::move(*icon)); !set)
      fmt::print(stderr, "failed to set update tray icon: {}\n", set.error().message);
    // A template icon means nothing to a Linux tray host; the flag only keeps the icon's role.
    (void)tray->set_icon_as_template(true);
  }
  if (auto set = tray->set_tooltip(std::string(update_tooltip(current_locale()))); !set)
    fmt::print(stderr, "failed to set update tray tooltip: {}\n", set.error().message);
  refresh_tray_menu(app, current_locale());
}

rt::Task<void> update_check_pass(App app, bool first_pass) {
  auto found = co_await fetch_available_update(app);
  if (!found) {
    fmt::print(stderr, "update check failed: {}\n", found.error().message);
    co_return;
  }
  if (!*found) co_return;
  const UpdateInfo& info = **found;
  app.state<UpdateState>().version.set(info.version);
  show_update_on_tray(app);
  if (first_pass) (void)show_main_window(app);
  // Nobody to tell when the main page cannot be reached; the next find sends it again.
  (void)app.emit_to(kMainWindow, events::kUpdateAvailable, update_info_json(info));
}

// The installation after the `installing` flag was taken: true when it restarted the application.
rt::Task<shell::Result<bool>> install_while_flagged(App app) {
  auto updater = Updater::build(app);
  if (!updater) co_return std::unexpected(updater.error());
  auto release = co_await updater->check();
  if (!release) co_return std::unexpected(release.error());
  if (!*release) co_return false;
  if (auto installed = co_await updater->download_and_install(std::move(**release)); !installed)
    co_return std::unexpected(installed.error());
  if (auto restarted = updater->restart(); !restarted) co_return std::unexpected(restarted.error());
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
  for (bool first_pass = true;; first_pass = false) {
    co_await update_check_pass(app, first_pass);
    co_await rt::sleep(interval);
  }
}

rt::Task<shell::Result<std::optional<UpdateInfo>>> fetch_available_update(App app) {
  auto updater = Updater::build(app);
  if (!updater) co_return std::unexpected(updater.error());
  auto release = co_await updater->check();
  if (!release) co_return std::unexpected(release.error());
  if (!*release) co_return std::optional<UpdateInfo>{};
  co_return UpdateInfo{(*release)->version, (*release)->current_version, (*release)->notes};
}

rt::Task<shell::Result<void>> install_available_update(App app) {
  auto& state = app.state<UpdateState>();
  // The swap makes concurrent requests exclusive: only the one that turned the flag on installs.
  if (state.installing.exchange(true)) co_return shell::Result<void>{};
  refresh_tray_menu(app, current_locale());
  auto outcome = co_await install_while_flagged(app);
  // On a desktop a restart never comes back; a back end that records it instead leaves the flag
  // and the menu as the replaced process would.
  if (outcome && *outcome) co_return shell::Result<void>{};
  state.installing.store(false);
  refresh_tray_menu(app, current_locale());
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return shell::Result<void>{};
}

void install_update_from_tray(const App& app) {
  rt::spawn([](App app) -> rt::Task<void> {
    if (auto installed = co_await install_available_update(app); !installed)
      fmt::print(stderr, "update from tray failed: {}\n", installed.error().message);
  }(app));
}

rt::Task<CommandResult> check_for_update(App app, const Invocation&) {
  auto found = co_await fetch_available_update(std::move(app));
  if (!found) co_return answer_error(found.error());
  if (!*found) co_return answer_null();
  co_return update_info_json(**found);
}

rt::Task<CommandResult> install_update(App app, const Invocation&) {
  auto installed = co_await install_available_update(std::move(app));
  if (!installed) co_return answer_error(installed.error());
  co_return answer_null();
}

}  // namespace parlune
