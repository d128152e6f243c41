/*
 * Runs the one-time startup: mock backend choice, launcher chord, quick shortcut sync, tray,
 * main-window events, popup and picker windows, background loops and the main window's initial
 * visibility. A tray, popup or picker failure ends setup with its error, while chord and
 * quick-shortcut failures are only logged. main_starts_hidden reads the ShortcutRegistered flag
 * that setup stores, so it runs after registration.
 */
#include "setup.hpp"

#include "app/launch_options.hpp"
#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/names.hpp"
#include "app/onboarding.hpp"
#include "app/tray.hpp"
#include "app/update_offer.hpp"
#include "parlune/shell/log.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/chords.hpp"
#include "rephrase/generation.hpp"
#include "rephrase/mock_backend.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/popup.hpp"
#include "rephrase/quick_shortcut.hpp"
#include "support/files.hpp"

namespace parlune {

namespace {

// Registers the launcher chord unless it already is; answers whether it is registered now.
bool register_launcher_chord(const shell::App& app) {
  auto shortcuts = app.facility<shell::GlobalShortcut>();
  // An already registered chord counts as success, so a repeated call does not register it again.
  if (shortcuts && shortcuts->is_registered(kLauncherChord)) return true;
  // A missing GlobalShortcut facility falls through to the same log as a refused registration.
  if (shortcuts && shortcuts->register_chord(kLauncherChord)) return true;
  // The facility's own text is left out: onboarding tells the user what to do about it.
  log::failure(
      "global shortcut registration failed — the launcher chord (Cmd/Ctrl+Shift+U) may be held by "
      "another app; onboarding will surface it");
  return false;
}

shell::Result<void> create_tray(const shell::App& app) {
  auto menu = build_tray_menu(app, current_locale());
  if (!menu) return std::unexpected(menu.error());
  auto icon = shell::Image::from_png(tray_icon_png());
  if (!icon) return std::unexpected(icon.error());
  shell::TrayOptions options;
  options.id = std::string(kTrayId);
  options.icon = std::move(*icon);
  options.icon_is_symbolic = true;
  options.menu = std::move(*menu);
  options.menu_on_left_click = true;
  auto tray = app.create_tray(std::move(options));
  if (!tray) return std::unexpected(tray.error());
  // The menu handler and locale following are attached only once the tray exists; an earlier
  // failure returns without them.
  app.on_menu_event(on_tray_menu_event);
  follow_locale_and_updates(app);
  return {};
}

}  // namespace

bool main_starts_hidden(const shell::App& app) {
  const bool registered = app.state<ShortcutRegistered>().get();
  // Each condition is checked in turn, and any unmet one returns false, so the window starts
  // shown.
  if (!registered) return false;
  auto permissions = app.facility<shell::Permissions>();
  if (!permissions || !permissions->accessibility_trusted()) return false;
  return marker_exists(kOnboardingCompleteMarker) && marker_exists(kSignedInMarker);
}

shell::Result<void> setup(const shell::App& app) {
  if (mock_backend_enabled(app)) {
    log::info("mock backend enabled: rephrase requests will be echoed locally instead of calling the backend");
    // Flushed at once so the notice is on stdout before later output.
    std::fflush(stdout);
    // The mock generator replaces the chosen generation settings before any request can start.
    app.state<ChosenGeneration>().set(GenerationSettings{.generate = mock_generate()});
  }

  // Stored here because main_starts_hidden reads this flag at the end of setup.
  app.state<ShortcutRegistered>().set(register_launcher_chord(app));

  if (auto synced = sync_quick_shortcut(app); !synced)
    log::failure("quick shortcut registration failed: {}", synced.error().message);

  if (auto tray = create_tray(app); !tray) return tray;

  // Without a main window no event handler is attached, and setup still goes on.
  if (auto main = app.window(kMainWindow))
    main->on_window_event([](const shell::App& app, shell::WindowEvent& event) { on_main_window_event(app, event); });

  if (auto popup = create_popup_window(app); !popup) return popup;
  if (auto picker = create_picker_window(app); !picker) return picker;

  // Detached: the loops run until the process ends.
  rt::spawn(token_refresh_loop(app));
  rt::spawn(update_check_loop(app));
  rt::spawn(accessibility_watch_loop(app));

  // This must stay after the chord registration above, whose flag main_starts_hidden reads.
  if (main_starts_hidden(app))
    hide_main_window(app);
  else
    (void)show_main_window(app);
  return {};
}

}  // namespace parlune
