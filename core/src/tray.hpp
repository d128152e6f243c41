#pragma once
// The interface locale, the status-bar menu built in it, the menu's click handler and `navigate`,
// which brings the main window forward on one of its pages.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "parlune/shell/app.hpp"

namespace parlune {

// The four interface languages, in this order.
inline constexpr std::array<std::string_view, 4> SUPPORTED_LOCALES{"en", "fr", "es", "pt-BR"};

inline constexpr std::string_view TRAY_ID = "main-tray";

// Exact, case-sensitive membership.
bool in_string_table(std::span<const std::string_view> table, std::string_view text);

// The `locale` file when it holds one of the four codes, else the system's first preferred language
// mapped onto them, else "en". Read afresh at every use; never fails.
std::string current_locale();

// Commands: `get_locale` answers the interface locale; `set_locale` stores a supported code (trimmed)
// and rebuilds the menu in it.
CommandResult get_locale(const shell::App& app, const shell::Invocation& call);
CommandResult set_locale(const shell::App& app, const shell::Invocation& call);

// The status-bar menu in `locale` ("pt-BR", "fr" and "es" exactly; anything else is English), with
// the update item while `UpdateState` knows a version.
shell::Result<shell::Menu> build_tray_menu(const shell::App& app, std::string_view locale);

// Rebuilds the menu and puts it on the status-bar item; failures are logged and keep the old menu.
void refresh_tray_menu(const shell::App& app, std::string_view locale);

// Every menu click of the application, on the main thread.
void on_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);

// Shows the main window and tells the main page to open `page` ("account", "feedback",
// "shortcuts"); `reason` is "signin_required" or none. Nothing is emitted without a main window.
void navigate(const shell::App& app, std::string_view page, std::optional<std::string_view> reason);

// The status-bar icons, compiled into the program (PNG bytes).
std::span<const std::uint8_t> tray_icon_png();
std::span<const std::uint8_t> tray_update_icon_png();

// A POSIX locale name as a language tag ("fr_CA.UTF-8" gives "fr-CA"); none for "C", "POSIX" or empty.
std::optional<std::string> language_tag(std::string_view name);
// The first language the session prefers: LANGUAGE's first entry, then LC_ALL, LC_MESSAGES, LANG.
std::optional<std::string> system_language();

}  // namespace parlune
