#pragma once
// The status-bar item: its menu, built in the interface locale, what it shows of the update offer,
// the menu's click handler and the compiled-in icons.

#include <cstdint>
#include <span>
#include <string_view>

#include "app/commands.hpp"
#include "parlune/shell/app.hpp"

namespace parlune {

inline constexpr std::string_view kTrayId = "main-tray";

// The status-bar menu in `locale` ("pt-BR", "fr" and "es" exactly; anything else is English), with
// the update item while `UpdateState` knows a version.
shell::Result<shell::Menu> build_tray_menu(const shell::App& app, std::string_view locale);

// Rebuilds the menu and puts it on the status-bar item; failures are logged and keep the old menu.
void refresh_tray_menu(const shell::App& app, std::string_view locale);

// Has the item follow the interface locale (the menu in the new language) and the update offer
// (icon, tooltip and menu); setup calls it once the item is made.
void follow_locale_and_updates(const shell::App& app);

// Every menu click of the application, on the main thread.
void on_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);

// The status-bar icons, compiled into the program (PNG bytes).
std::span<const std::uint8_t> tray_icon_png();
std::span<const std::uint8_t> tray_update_icon_png();

}  // namespace parlune
